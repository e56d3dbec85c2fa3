/*
 * Replaces the HTTP, settings file, cipher and ProgID components with fakes that record their life
 * in one shared log. A scope object installs a factory; when the code under test asks for the
 * component, the factory logs the creation and builds a fake, which logs its calls and, through
 * ReleaseLogger, its release. Recorded calls and stored values live in the scope, not in the fake,
 * so tests can read them after the component is gone. The log must outlive the scopes and every
 * fake they made.
 */
#ifndef QNAGENT_TESTS_SUPPORT_FAKE_COMPONENTS_H_
#define QNAGENT_TESTS_SUPPORT_FAKE_COMPONENTS_H_

// Fakes of the outside components for ordering and failure paths: each one
// writes what happens to it (created, called, released) into a shared log.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automation/creation.h"
#include "outside/cipher/text_cipher.h"
#include "outside/common/form_text_buffer.h"
#include "outside/common/http_utility.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post.h"
#include "outside/settings_file/settings_file.h"
#include "qnagent/automation_error.h"
#include "qnagent/variant.h"

namespace qnagent::testing {

using EventLog = std::vector<std::string>;

// Returns the error for the caller to throw. Failures raised by the fakes share number 77 and the
// source, and only the message can differ, as in Decrypt.
inline AutomationError FakeError(const char16_t* what = u"fake failure") {
  return AutomationError(77, u"Fake.Component", what, 0x80040077u);
}

// Logs "<name> released" when destroyed.
class ReleaseLogger {
 public:
  ReleaseLogger(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  // Runs after the derived fake's own members are destroyed, so a LoggingObject lets go of its
  // inner object before its release is logged. The destructor is not virtual: do not delete a fake
  // through this type.
  ~ReleaseLogger() { log_.push_back(name_ + " released"); }

 protected:
  EventLog& log_;
  std::string name_;
};

struct PostCall {
  Text host;
  int32_t port = 0;
  Text path;
  Text body;
  outside::Transport transport = outside::Transport::kPlain;
};

class FakeHttpPost final : public outside::HttpPost, ReleaseLogger {
 public:
  FakeHttpPost(EventLog& log, std::vector<PostCall>& calls,
               std::function<Text(const PostCall&)> reply)
      : ReleaseLogger(log, "http"), calls_(calls), reply_(std::move(reply)) {}
  Text Post(const Text& host, int32_t port, const Text& path, Text body,
            outside::Transport transport) override {
    log_.push_back("http post");
    // Recorded before the reply runs, so a call whose reply throws still shows up in the list.
    calls_.push_back({host, port, path, body, transport});
    return reply_(calls_.back());
  }

 private:
  std::vector<PostCall>& calls_;
  std::function<Text(const PostCall&)> reply_;
};

// Installs a fake HTTP post component for the scope. `fail_creation` makes
// creation raise instead.
class FakeHttpScope {
 public:
  explicit FakeHttpScope(
      EventLog& log,
      std::function<Text(const PostCall&)> reply = [](const PostCall&) { return Text(u"reply"); },
      bool fail_creation = false)
      : override_(automation::ScopedComponentOverride::ForClass<outside::HttpPost>(
            [this, &log, reply, fail_creation]() -> std::shared_ptr<outside::HttpPost> {
              // Logged before the failure, so a refused creation leaves "http created" in the log
              // with no "http released" to match.
              log.push_back("http created");
              if (fail_creation) throw FakeError();
              return std::make_shared<FakeHttpPost>(log, calls, reply);
            })) {}
  // Collects the posts of all components this scope creates, in call order. The factory reaches it
  // through this, so the scope must stay at one address, and the list is declared before override_
  // so that it outlives the override.
  std::vector<PostCall> calls;

 private:
  automation::ScopedComponentOverride override_;
};

// A late-bound object that logs every call as "<name>.<Member>" and forwards
// it to the real implementation, optionally failing one member.
class LoggingObject final : public Object, ReleaseLogger {
 public:
  LoggingObject(EventLog& log, std::string name, ObjectRef inner, std::string failing_member = "")
      : ReleaseLogger(log, std::move(name)),
        inner_(std::move(inner)),
        failing_(std::move(failing_member)) {}
  // Builds the label from name, member and kind: for an object named "dict", putting Item logs
  // "dict.Item=", reading it logs "dict.Item", and a call with no member name logs
  // "dict.[default]".
  Variant Invoke(TextView member, CallKind kind, std::span<Variant> args) override {
    const std::string label = name_ + "." +
                              (member.empty() ? std::string("[default]") : ToUtf8(member)) +
                              (kind == CallKind::kPropertyPut ? "=" : "");
    log_.push_back(label);
    // The empty check matters: without it, an object told to fail nothing would fail every
    // default-member call, whose name is empty too. The kind is not compared, so reads and writes
    // of the named member both fail.
    if (!failing_.empty() && ToUtf8(member) == failing_) throw FakeError();
    return inner_->Invoke(member, kind, args);
  }

 private:
  ObjectRef inner_;
  std::string failing_;
};

// Replaces a ProgID by a logging wrapper around the built-in component.
class LoggingProgIdScope {
 public:
  LoggingProgIdScope(EventLog& log, Text prog_id, std::string name,
                     std::function<ObjectRef()> inner, std::string failing_member = "",
                     bool fail_creation = false)
      : override_(automation::ScopedComponentOverride::ForProgId(
            std::move(prog_id), [&log, name, inner, failing_member, fail_creation]() -> ObjectRef {
              // The real object is made only after this entry and the failure check, so a failing
              // creation never calls inner.
              log.push_back(name + " created");
              if (fail_creation) throw FakeError();
              return std::make_shared<LoggingObject>(log, name, inner(), failing_member);
            })) {}

 private:
  automation::ScopedComponentOverride override_;
};

// A settings file held in memory; logs calls.
class FakeSettingsFile final : public outside::SettingsFile, ReleaseLogger {
 public:
  // Holds the scope's map by reference, so what one settings file writes is there for the next one
  // created.
  FakeSettingsFile(EventLog& log, std::map<std::pair<Text, Text>, Text>& values, bool fail_set_path)
      : ReleaseLogger(log, "ini"), values_(values), fail_set_path_(fail_set_path) {}
  void SetPath(const Text& path) override {
    log_.push_back("ini SetPath " + ToUtf8(path));
    if (fail_set_path_) throw FakeError();
  }
  Text ReadValue(const Text& section, const Text& key, const Text& default_value) override {
    log_.push_back("ini Read " + ToUtf8(key));
    const auto it = values_.find({section, key});
    // The default is used only when the section and key pair is absent; a stored empty value comes
    // back as it is.
    return it == values_.end() ? default_value : it->second;
  }
  void WriteValue(const Text& section, const Text& key, const Text& value) override {
    log_.push_back("ini Write " + ToUtf8(key));
    values_[{section, key}] = value;
  }
  // Logs one entry for the whole batch, such as "ini WriteValues a b" for keys a and b, so a test
  // can tell it from separate writes. If a pair occurs twice, the later value stays.
  void WriteValues(std::span<const outside::SettingsEntry> entries) override {
    std::string keys;
    for (const outside::SettingsEntry& entry : entries) keys += " " + ToUtf8(entry.key);
    log_.push_back("ini WriteValues" + keys);
    for (const outside::SettingsEntry& entry : entries) {
      values_[{entry.section, entry.key}] = entry.value;
    }
  }

 private:
  std::map<std::pair<Text, Text>, Text>& values_;
  bool fail_set_path_;
};

// A reversible stand-in cipher ("enc(" + text + "|" + key + ")"); logs calls.
class FakeTextCipher final : public outside::TextCipher, ReleaseLogger {
 public:
  FakeTextCipher(EventLog& log, bool fail) : ReleaseLogger(log, "cipher"), fail_(fail) {}
  Text Encrypt(const Text& text, const Text& key) override {
    log_.push_back("cipher Encrypt");
    if (fail_) throw FakeError();
    return u"enc(" + text + u"|" + key + u")";
  }
  Text Decrypt(const Text& text, const Text& key) override {
    log_.push_back("cipher Decrypt");
    if (fail_) throw FakeError();
    const Text prefix = u"enc(";
    const Text suffix = u"|" + key + u")";
    // A wrong key fails here, since the key is part of the suffix. The prefix holds no "|", so
    // prefix and suffix cannot overlap and the length below cannot go under zero.
    if (!text.starts_with(prefix) || !text.ends_with(suffix)) throw FakeError(u"bad text");
    // For "enc(abc|k)" with key "k": 10 characters less 4 and 3 leaves the 3 of "abc".
    return text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
  }

 private:
  bool fail_;
};

// Both failures strike when the component is used, not when it is created; fail_cipher covers
// Encrypt and Decrypt alike.
struct FakeSettingsOptions {
  bool fail_set_path = false;
  bool fail_cipher = false;
};

// Installs the fake settings file and cipher for the scope.
class FakeSettingsScope {
 public:
  explicit FakeSettingsScope(EventLog& log, FakeSettingsOptions options = {})
      : ini_(automation::ScopedComponentOverride::ForClass<outside::SettingsFile>(
            [this, &log, options]() -> std::shared_ptr<outside::SettingsFile> {
              log.push_back("ini created");
              return std::make_shared<FakeSettingsFile>(log, values, options.fail_set_path);
            })),
        cipher_(automation::ScopedComponentOverride::ForClass<outside::TextCipher>(
            [&log, options]() -> std::shared_ptr<outside::TextCipher> {
              log.push_back("cipher created");
              return std::make_shared<FakeTextCipher>(log, options.fail_cipher);
            })) {}
  // Tests may fill this before the code runs and inspect it afterwards. It comes before ini_ so
  // that it outlives the override whose factory hands it out.
  std::map<std::pair<Text, Text>, Text> values;

 private:
  automation::ScopedComponentOverride ini_;
  automation::ScopedComponentOverride cipher_;
};

}  // namespace qnagent::testing

#endif  // QNAGENT_TESTS_SUPPORT_FAKE_COMPONENTS_H_
