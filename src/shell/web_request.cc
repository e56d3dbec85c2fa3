#include "qnagent/web_request.h"

#include "outside/cipher/text_cipher.h"
#include "outside/http/http_post_errors.h"
#include "outside/settings_file/settings_file.h"
#include "settings/cls_config.h"
#include "shell/m_main.h"
#include "web/add_url.h"
#include "web/login_idp.h"
#include "web/post_data.h"

namespace qnagent {

// The settings are opened on first use, so that an object that only posts
// or joins URLs never reads "config.ini".
class WebRequest::State {
 public:
  settings::clsConfig& Config() {
    if (!config_) config_ = std::make_unique<settings::clsConfig>();
    return *config_;
  }

 private:
  std::unique_ptr<settings::clsConfig> config_;
};

WebRequest::WebRequest() : state_(std::make_unique<State>()) { shell::Main(); }

WebRequest::~WebRequest() = default;

Variant WebRequest::PostData(const Text& url, const ObjectRef& dict) {
  return web::PostData(url, dict);
}

ObjectRef WebRequest::loginIDP(const Text& userName, const Text& pwd, const Text& entityId) {
  // Passed as a callable, so the settings are opened only when the login first asks for SSOUrl.
  return web::LoginIdp([this]() -> settings::clsConfig& { return state_->Config(); }, userName, pwd,
                       entityId);
}

Text WebRequest::addUrl(Text& url1, Text& url2) { return web::AddUrl(url1, url2); }

ErrorCause CauseOf(const AutomationError& error) {
  // Tested before the source: a refusal also carries kLoginErrorSource and would otherwise come
  // back as kServer.
  if (web::IsAccountRefusal(error)) return ErrorCause::kAccountRefused;
  const Text& source = error.source();
  if (source == web::kLoginErrorSource || source == outside::kHttpPostSource) {
    return ErrorCause::kServer;
  }
  if (source == outside::kSettingsFileSource || source == outside::kTextCipherSource) {
    return ErrorCause::kSettings;
  }
  return ErrorCause::kOther;
}

// Threads that have already started keep their AppPath, so call this before creating a WebRequest
// or dictionary.
void UseSettingsFolder(const Text& folder) { shell::SetSettingsFolderOverride(folder); }

}  // namespace qnagent
