/*
 * Ties component names and interface types to the functions that create them: three components are
 * found by ProgId, three by their C++ type.
 */
#include "outside/built_in_components.h"

#include <mutex>

#include "automation/creation.h"
#include "outside/cipher/text_cipher.h"
#include "outside/common/form_text_buffer.h"
#include "outside/common/http_utility.h"
#include "outside/common/keyed_dictionary.h"
#include "outside/http/http_post.h"
#include "outside/settings_file/settings_file.h"

namespace qnagent::outside {

void RegisterBuiltInComponents() {
  static std::once_flag once;
  // Concurrent callers wait until the first has registered everything. If a registration throws,
  // the flag stays unset and the next call runs the whole list again.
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
