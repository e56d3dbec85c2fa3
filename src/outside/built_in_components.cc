/*
 * Fills the component registry with factories, three filed under a ProgID and three under their
 * class.
 */
#include "outside/built_in_components.h"

#include <mutex>

#include "automation/creation.h"
#include "outside/form_text_buffer.h"
#include "outside/http_post.h"
#include "outside/http_utility.h"
#include "outside/keyed_dictionary.h"
#include "outside/settings_file.h"
#include "outside/text_cipher.h"

namespace qnagent::outside {

void RegisterBuiltInComponents() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so nobody returns to a half-filled
  // registry; later calls do nothing.
  std::call_once(once, [] {
    automation::RegisterBuiltInProgId(kDictionaryProgId, NewKeyedDictionary);
    automation::RegisterBuiltInProgId(kFormTextBufferProgId, NewFormTextBuffer);
    automation::RegisterBuiltInProgId(kHttpUtilityProgId, NewHttpUtility);
    automation::RegisterBuiltInClass<HttpPost>(NewHttpPost);
    automation::RegisterBuiltInClass<SettingsFile>(NewSettingsFile);
    automation::RegisterBuiltInClass<TextCipher>(NewTextCipher);
  });
}

}  // namespace qnagent::outside
