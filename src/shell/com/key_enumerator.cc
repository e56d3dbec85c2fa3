#include "shell/com/key_enumerator.h"

#include "outside/common/keyed_dictionary.h"
#include "shell/com/counted_object.h"

namespace qnagent::com {
namespace {

class KeyEnumerator final : public CountedObject<IEnumVARIANT> {
 public:
  // Clones share the keys; each has its own position.
  KeyEnumerator(std::shared_ptr<const std::vector<Text>> keys, size_t next)
      : keys_(std::move(keys)), next_(next) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    const bool offered = id == IID_IUnknown || id == IID_IEnumVARIANT;
    return Offer(offered ? static_cast<IEnumVARIANT*>(this) : nullptr, out);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* values, ULONG* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    if (count == 0) return S_OK;
    // Without `fetched` a caller asking for several could not tell how many it got.
    if (values == nullptr || (count > 1 && fetched == nullptr)) return E_POINTER;
    ULONG given = 0;
    // With three keys and position 2, Next(2) gives one value, sets `fetched` to 1 and returns
    // S_FALSE.
    for (; given < count && next_ < keys_->size(); ++given) {
      VariantInit(&values[given]);
      V_BSTR(&values[given]) =
          SysAllocStringLen(reinterpret_cast<const OLECHAR*>((*keys_)[next_].data()),
                            static_cast<UINT>((*keys_)[next_].size()));
      if (V_BSTR(&values[given]) == nullptr) {
        for (ULONG i = 0; i < given; ++i) VariantClear(&values[i]);
        return E_OUTOFMEMORY;
      }
      // Set only once the string exists, so a failed element stays VT_EMPTY and only those before
      // it need clearing.
      V_VT(&values[given]) = VT_BSTR;
      ++next_;
    }
    if (fetched != nullptr) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    const size_t left = keys_->size() - next_;
    // Five keys, position 3: Skip(4) stops at 5 and returns S_FALSE.
    next_ += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    next_ = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // No C++ exception may cross the COM boundary.
    try {
      *out = new KeyEnumerator(keys_, next_);
      return S_OK;
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }

 private:
  std::shared_ptr<const std::vector<Text>> keys_;
  size_t next_;
};

}  // namespace

std::vector<Text> KeysOf(Object& dictionary) {
  std::vector<Text> keys;
  const int32_t count = outside::ItemCount(dictionary);
  // A negative count would become a huge size_t.
  keys.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int32_t i = 1; i <= count; ++i) keys.push_back(outside::NameAt(dictionary, i));
  return keys;
}

IEnumVARIANT* NewKeyEnumerator(std::vector<Text> keys) {
  return new KeyEnumerator(std::make_shared<const std::vector<Text>>(std::move(keys)), 0);
}

}  // namespace qnagent::com
