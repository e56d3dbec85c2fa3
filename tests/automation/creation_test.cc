/*
 * Checks which source CreateObject takes a component from: the innermost scoped override first,
 * then the platform lookup, then the built-in components, with error 429 for an unknown name. The
 * registry is shared by the whole process, so overrides end with their scope and the platform
 * lookup is cleared by hand.
 */
#include "automation/creation.h"

#include <gtest/gtest.h>

#include "outside/built_in_components.h"
#include "outside/common/keyed_dictionary.h"
#include "qnagent/automation_error.h"
#include "support/raised_error.h"

namespace qnagent::automation {
namespace {

TEST(ComponentRegistryTest, UnknownProgIdRaises429) {
  const auto e = testing::RaisedBy([] { CreateObject(u"No.Such.Component"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->number(), 429);
  EXPECT_NE(e->description().find(u"No.Such.Component"), Text::npos);
}

TEST(ComponentRegistryTest, OverridesStackAndRestore) {
  outside::RegisterBuiltInComponents();
  ObjectRef fake = outside::NewKeyedDictionary();
  const ObjectRef built_in = CreateObject(outside::kDictionaryProgId);
  {
    // The factory captures `fake` by reference, so `fake` has to outlive the override.
    auto outer =
        ScopedComponentOverride::ForProgId(outside::kDictionaryProgId, [&] { return fake; });
    EXPECT_EQ(CreateObject(outside::kDictionaryProgId), fake);
    {
      // A null result from the inner factory makes creation fail; it does not fall through to the
      // outer override.
      auto inner = ScopedComponentOverride::ForProgId(outside::kDictionaryProgId,
                                                      []() -> ObjectRef { return nullptr; });
      EXPECT_THROW(CreateObject(outside::kDictionaryProgId), AutomationError);
    }
    EXPECT_EQ(CreateObject(outside::kDictionaryProgId), fake);
  }
  const ObjectRef again = CreateObject(outside::kDictionaryProgId);
  EXPECT_NE(again, fake);
  EXPECT_NE(again, built_in);  // a new object every time
}

TEST(ComponentRegistryTest, PlatformLookupComesBeforeBuiltInButAfterOverrides) {
  outside::RegisterBuiltInComponents();
  ObjectRef from_platform = outside::NewKeyedDictionary();
  // Null here means "not mine": the dictionary comes from this lookup, while the spool control
  // below is still created.
  ComponentRegistry::Instance().SetPlatformLookup([&](TextView prog_id) -> ObjectRef {
    return prog_id == outside::kDictionaryProgId ? from_platform : nullptr;
  });
  EXPECT_EQ(CreateObject(outside::kDictionaryProgId), from_platform);
  EXPECT_NE(CreateObject(u"SPOOL.SpoolCtrl.1"), nullptr);
  {
    ObjectRef fake = outside::NewKeyedDictionary();
    auto scope =
        ScopedComponentOverride::ForProgId(outside::kDictionaryProgId, [&] { return fake; });
    EXPECT_EQ(CreateObject(outside::kDictionaryProgId), fake);
  }
  // The lookup refers to the local `from_platform`, so it must not stay registered after this test
  // returns.
  ComponentRegistry::Instance().SetPlatformLookup(nullptr);
}

}  // namespace
}  // namespace qnagent::automation
