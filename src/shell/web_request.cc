#include "qnagent/web_request.h"

#include "settings/cls_config.h"
#include "shell/m_main.h"
#include "web/add_url.h"
#include "web/login_idp.h"
#include "web/post_data.h"

namespace qnagent {

WebRequest::WebRequest() { shell::Main(); }

WebRequest::~WebRequest() = default;

settings::clsConfig& WebRequest::Config() {
  if (!config_) config_ = std::make_unique<settings::clsConfig>();
  return *config_;
}

Variant WebRequest::PostData(const Text& url, const ObjectRef& dict) {
  return web::PostData(url, dict);
}

ObjectRef WebRequest::loginIDP(const Text& userName, const Text& pwd, const Text& entityId) {
  return web::LoginIdp([this]() -> settings::clsConfig& { return Config(); }, userName, pwd,
                       entityId);
}

Text WebRequest::addUrl(Text& url1, Text& url2) { return web::AddUrl(url1, url2); }

void UseSettingsFolder(const Text& folder) { shell::SetSettingsFolderOverride(folder); }

}  // namespace qnagent
