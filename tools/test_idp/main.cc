// qnagent-test-idp: the tests' single sign-on server as a program, for tests
// that drive the component from outside (the command line, Wine). It prints
// one line, "READY <base-url> <ca-file>", once it accepts connections, and
// serves until SIGTERM or SIGINT (or the end of stdin with
// --stdin-eof-stops). With --certificates-only it just writes a test
// authority and server certificate for another server (nginx) to serve.

#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/stop_signals.h"
#include "support/test_certificates.h"
#include "support/test_idp.h"

namespace {

// Returns the file's bytes unchanged, since binary mode turns off newline translation; an empty
// file gives an empty string. A file that can't be opened throws, so call this inside main's try
// block, which turns the exception into a message and exit code 1.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  // Constructed ahead of the server and the stdin thread, so it exists before the READY line can
  // prompt a test to send a signal.
  const qnagent::testing::StopSignals stop_signals;

  // The parser writes straight into these fields, so an option left out keeps the default set by
  // TestIdpOptions. The locals below hold values that need a further step before they go into
  // options.
  qnagent::testing::TestIdpOptions options;
  std::vector<std::string> statuses;
  std::string first_reply;
  std::string second_page_file;
  std::string record_file;
  bool stdin_eof_stops = false;
  bool certificates_only = false;

  CLI::App app("Single sign-on server for qnagent's tests, on loopback.", "qnagent-test-idp");
  app.add_option("--port", options.port, "port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--bind", options.bind_address, "address to listen on")->capture_default_str();
  app.add_option("--url-host", options.url_host, "host name written in the printed URL")
      ->capture_default_str();
  app.add_flag("--plain", options.plain, "serve plain HTTP instead of HTTPS");
  app.add_flag("--keep-alive", options.keep_alive,
               "keep connections open between requests, for clients that reuse them");
  // Zero and negative counts are refused while parsing, as is this option without --keep-alive.
  app.add_option("--keep-alive-requests", options.keep_alive_requests,
                 "with --keep-alive, close a connection after this many requests "
                 "(default 5)")
      ->needs("--keep-alive")
      ->check(CLI::PositiveNumber);
  app.add_option("--cert-dir", options.cert_dir,
                 "folder for the generated ca.pem, server.pem and server.key "
                 "(default: a fresh temporary folder, removed on exit)");
  app.add_option("--cert", options.cert_file, "serve this certificate (PEM) instead");
  app.add_option("--key", options.key_file, "private key (PEM) of --cert")->needs("--cert");
  app.add_option("--ca", options.ca_file, "file printed as the one to trust with --cert")
      ->needs("--cert");
  app.add_option("--user", options.user, "the account that logs in")->capture_default_str();
  app.add_option("--password", options.password, "its password")->capture_default_str();
  app.add_option("--status", statuses,
                 "NAME=WORD: the first post for user NAME is answered with WORD (repeatable)");
  app.add_option("--first-reply", first_reply, "answer every first post with this text");
  app.add_option("--second-page", second_page_file,
                 "answer every second post with the contents of this file")
      ->check(CLI::ExistingFile);
  app.add_option("--record", record_file,
                 "append each request as a JSON line: method, path, status, "
                 "fields ([[name, value], ...]) and body");
  app.add_flag("--stdin-eof-stops", stdin_eof_stops, "also stop when stdin reaches its end");
  app.add_flag("--certificates-only", certificates_only,
               "write a new authority and a localhost server certificate into --cert-dir, "
               "print \"CERTIFICATES <ca> <cert> <key>\" and exit (for other servers)")
      ->needs("--cert-dir");
  // Returns from main here on a parse error, and also after --help.
  CLI11_PARSE(app, argc, argv);

  // Splits at the first '=', so "ann=a=b" maps "ann" to "a=b" and "ann=" maps it to an empty word.
  // "ann" and "=a" are rejected with exit code 2, while failures inside the try block below give
  // 1.
  for (const std::string& status : statuses) {
    const size_t equals = status.find('=');
    if (equals == std::string::npos || equals == 0) {
      std::cerr << "qnagent-test-idp: --status wants NAME=WORD, not " << status << "\n";
      return 2;
    }
    options.statuses[status.substr(0, equals)] = status.substr(equals + 1);
  }
  // Asks whether the option was given, not whether its text is empty, so an explicitly empty reply
  // is still passed on.
  if (app.count("--first-reply")) options.first_reply = first_reply;

  try {
    if (certificates_only) {
      const qnagent::testing::TestCertificates made =
          qnagent::testing::MakeTestCertificates(options.cert_dir);
      std::printf("CERTIFICATES %s %s %s\n", made.ca_file.c_str(), made.cert_file.c_str(),
                  made.key_file.c_str());
      return 0;
    }
    // Read once, before the server is created; later edits to the file have no effect on this run.
    if (!second_page_file.empty()) options.second_page = ReadFile(second_page_file);
    qnagent::testing::TestIdp idp(options);
    // Set before READY is printed, so the requests of a client that waits for that line are
    // recorded.
    if (!record_file.empty()) idp.record_to(record_file);
    // The dash keeps READY at three fields when there is no certificate file to trust.
    const std::string ca = options.plain ? "-" : idp.ca_file();
    std::printf("READY %s %s\n", idp.base_url().c_str(), ca.c_str());
    // Stdout is usually fully buffered when piped; without the flush the line could stay in the
    // buffer while main blocks in Wait, and the reader would hang.
    std::fflush(stdout);

    if (stdin_eof_stops) {
      // Input is discarded; a read result of 0 (end of input) or -1 (error) ends the loop. The
      // thread is detached because it may still be blocked in read when a signal stops the
      // program, and it captures none of main's locals, so it doesn't depend on their lifetime.
      std::thread([] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        // Signalling the process itself sends end of input down the same path as an outside
        // SIGTERM: Wait returns and idp is destroyed as the try block ends.
        kill(getpid(), SIGTERM);
      }).detach();
    }
    stop_signals.Wait();
  } catch (const std::exception& e) {
    std::cerr << "qnagent-test-idp: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
