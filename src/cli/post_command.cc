/*
 * Turns NAME=VALUE arguments into one form post and prints the text PostData returns as UTF-8,
 * adding no newline.
 */
#include "cli/commands.h"
#include "cli/usage_error.h"
#include "qnagent/dictionary.h"
#include "qnagent/web_request.h"

namespace qnagent::cli {

void RunPost(const PostArgs& args, Session& session) {
  // Every argument is checked before anything is created or sent.
  std::vector<std::pair<Text, Text>> fields;
  for (const std::string& field : args.fields) {
    // Only the first "=" splits: "a=b=c" gives the name "a" and the value "b=c", and "=x" passes
    // with an empty name.
    const size_t equals = field.find('=');
    if (equals == std::string::npos) {
      throw UsageError("post: \"" + field + "\" is not NAME=VALUE");
    }
    fields.emplace_back(FromUtf8(field.substr(0, equals)), FromUtf8(field.substr(equals + 1)));
  }

  WebRequest request;
  const ObjectRef dict = NewDictionary();
  for (auto& [name, value] : fields) PutItem(*dict, name, std::move(value));
  session.out << ToUtf8(request.PostData(FromUtf8(args.url), dict).ToText());
}

}  // namespace qnagent::cli
