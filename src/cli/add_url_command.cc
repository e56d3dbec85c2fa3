/*
 * Converts both URLs from UTF-8, has a WebRequest join them and prints the result with a newline.
 */
#include "cli/commands.h"
#include "qnagent/web_request.h"

namespace qnagent::cli {

void RunAddUrl(const AddUrlArgs& args, Session& session) {
  WebRequest request;
  Text url1 = FromUtf8(args.url1);
  Text url2 = FromUtf8(args.url2);
  session.out << ToUtf8(request.addUrl(url1, url2)) << '\n';
}

}  // namespace qnagent::cli
