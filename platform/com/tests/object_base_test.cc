/*
 * Checks how ObjectBase finds interfaces in a table and counts references, using an object that
 * inherits IUnknown along two branches. Objects are made with new and end with their last Release;
 * a counter owned by the test shows when that happens. Both branches must share one count and one
 * IUnknown address.
 */
#include "platform/com/object_base.h"

#include <gtest/gtest.h>

namespace QUARLO::Veldra::Platform::Com {
namespace {

inline constexpr IID IID_IFirst = GuidLiteral("{3B0F6A10-5C1E-4D8B-9E2A-7F41C0D2A001}");
inline constexpr IID IID_IFirstMore = GuidLiteral("{3B0F6A10-5C1E-4D8B-9E2A-7F41C0D2A002}");
inline constexpr IID IID_ISecond = GuidLiteral("{3B0F6A10-5C1E-4D8B-9E2A-7F41C0D2A003}");

class IFirst : public IUnknown {
 public:
  virtual int First() = 0;

 protected:
  // Protected and non-virtual, so an interface pointer can be released but not deleted.
  ~IFirst() = default;
};

class IFirstMore : public IFirst {
 public:
  virtual int More() = 0;

 protected:
  ~IFirstMore() = default;
};

class ISecond : public IUnknown {
 public:
  virtual int Second() = 0;

 protected:
  ~ISecond() = default;
};

// An object with two interface branches, one of them two deep.
class Both final : public ObjectBase<IFirstMore, ISecond> {
 public:
  // The counter must outlive the object, because the destructor writes through this pointer.
  explicit Both(int* live) : ObjectBase(kInterfaces), live_(live) { ++*live_; }
  int First() override { return 1; }
  int More() override { return 11; }
  int Second() override { return 2; }

 private:
  ~Both() override { --*live_; }
  // IUnknown goes through IFirstMore because a direct conversion from Both would be ambiguous.
  // IFirst has its own row, as its IID differs from that of the derived IFirstMore.
  static constexpr Entry kInterfaces[] = {
      Gives<IFirstMore>(IID_IUnknown),
      Gives<IFirst>(IID_IFirst),
      Gives<IFirstMore>(IID_IFirstMore),
      Gives<ISecond>(IID_ISecond),
  };
  int* live_;
};

TEST(ObjectBaseTest, EveryTableRowGivesItsInterfaceWithAReference) {
  int live = 0;
  auto* object = new Both(&live);
  ASSERT_EQ(object->AddRef(), 1u);

  void* got = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IFirst, &got), S_OK);
  // The void pointer holds the address of the requested base, so it must be cast back to exactly
  // that interface.
  EXPECT_EQ(static_cast<IFirst*>(got)->First(), 1);
  ASSERT_EQ(object->QueryInterface(IID_IFirstMore, &got), S_OK);
  EXPECT_EQ(static_cast<IFirstMore*>(got)->More(), 11);
  ASSERT_EQ(object->QueryInterface(IID_ISecond, &got), S_OK);
  auto* second = static_cast<ISecond*>(got);
  EXPECT_EQ(second->Second(), 2);

  // Through any interface, IUnknown is the same pointer.
  void* unknownA = nullptr;
  void* unknownB = nullptr;
  ASSERT_EQ(second->QueryInterface(IID_IUnknown, &unknownA), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknownB), S_OK);
  EXPECT_EQ(unknownA, unknownB);
  EXPECT_EQ(unknownA, static_cast<IUnknown*>(static_cast<IFirstMore*>(object)));

  // One reference for the maker and one for each of the five answers.
  EXPECT_EQ(object->AddRef(), 7u);
  // Six releases through the second branch leave 6 down to 1 with the object alive; the seventh,
  // through the object, reaches 0 and runs the destructor.
  for (uint32_t left = 6; left > 0; --left) EXPECT_EQ(second->Release(), left);
  EXPECT_EQ(live, 1);
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(live, 0);
}

TEST(ObjectBaseTest, AnInterfaceOutsideTheTableIsRefused) {
  int live = 0;
  auto* object = new Both(&live);
  object->AddRef();
  void* got = &live;
  EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &got), E_NOINTERFACE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(object->QueryInterface(IID_IFirst, nullptr), E_POINTER);
  // Reaching 0 at once shows that neither refused query added a reference.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com
