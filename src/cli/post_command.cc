#include "cli/commands.h"
#include "cli/error_report.h"
#include "cli/usage_error.h"
#include "qnagent/dictionary.h"
#include "qnagent/http_options.h"
#include "qnagent/web_request.h"

namespace qnagent::cli {

void RunPost(const PostArgs& args, Session& session) {
  // Every argument is checked before anything is created or sent.
  std::vector<std::pair<Text, Text>> fields;
  for (const std::string& field : args.fields) {
    const size_t equals = field.find('=');
    // Counted, not quoted: a word typed alone may be a password.
    if (equals == std::string::npos) {
      throw UsageError("post: field " + std::to_string(fields.size() + 1) +
                       " is not NAME=VALUE (not repeated here, as it may be a password)");
    }
    fields.emplace_back(FromUtf8(field.substr(0, equals)), FromUtf8(field.substr(equals + 1)));
  }

  WebRequest request;
  const ObjectRef dict = NewDictionary();
  for (auto& [name, value] : fields) PutItem(*dict, name, std::move(value));
  const std::string reply = ToUtf8(request.PostData(FromUtf8(args.url), dict).ToText());
  // As curl's --fail: an error page is not taken for the answer.
  if (args.fail && LastTracedHttpStatus() >= 400) {
    throw ProgramError(ErrorKind::kNetwork, "post: the server answered with HTTP status " +
                                                std::to_string(LastTracedHttpStatus()));
  }
  session.out << reply;
  // The shell's prompt must not start on the reply's last line.
  if (!reply.empty() && !reply.ends_with('\n') && session.output_is_terminal &&
      session.output_is_terminal()) {
    session.out << '\n';
  }
}

}  // namespace qnagent::cli
