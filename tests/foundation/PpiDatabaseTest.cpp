// The PPI database on its own: install, locate by GUID and instance,
// reinstall, and callback notifications with their arguments and order.
#include <gtest/gtest.h>

#include <vector>

#include "foundation/PpiDatabase.h"

namespace {

// The two GUIDs differ only in their last byte (8 against 9), so a comparison that stops short of
// the full sixteen bytes would mix them up and fail the tests below.
EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
EFI_GUID kGuidB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// The terminator is a flag on the last real entry, not an entry of its own, so a list of one entry
// carries its type and the terminator together.
constexpr UINTN kPpiLast = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kNotifyLast = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

struct Call {
  EFI_PEI_SERVICES** services;
  EFI_PEI_NOTIFY_DESCRIPTOR* descriptor;
  VOID* ppi;
};

// Callbacks find the test through a pointer placed before the call.
std::vector<Call>* gCalls = nullptr;
// Lets RecordAndInstall call back into the database that is notifying it.
PpiDatabase* gDatabase = nullptr;
// The list RecordAndInstall installs on its next run; null makes it record only.
EFI_PEI_PPI_DESCRIPTOR* gInstallFromCallback = nullptr;

// Needs gCalls, which points at a vector only while a PpiDatabaseTest object is alive.
EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, VOID* ppi) {
  gCalls->push_back({services, descriptor, ppi});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RecordAndInstall(EFI_PEI_SERVICES** services, EFI_PEI_NOTIFY_DESCRIPTOR* descriptor, VOID* ppi) {
  Record(services, descriptor, ppi);
  if (gInstallFromCallback != nullptr) {
    EFI_PEI_PPI_DESCRIPTOR* list = gInstallFromCallback;
    // Cleared before Install, which can run callbacks itself: a nested run of this function then
    // finds null and cannot install the same list again.
    gInstallFromCallback = nullptr;
    EXPECT_EQ(gDatabase->Install(list), EFI_SUCCESS);
  }
  return EFI_SUCCESS;
}

class PpiDatabaseTest : public ::testing::Test {
 protected:
  PpiDatabaseTest() {
    db_.Initialize(services_);
    gCalls = &calls_;
    gDatabase = &db_;
  }
  ~PpiDatabaseTest() override {
    gCalls = nullptr;
    gDatabase = nullptr;
  }

  EFI_PEI_SERVICES* table_ = nullptr;
  // The table pointer behind it stays null; the tests only compare this address with what
  // callbacks receive.
  EFI_PEI_SERVICES** services_ = &table_;
  PpiDatabase db_;
  std::vector<Call> calls_;
  // Only the addresses serve, as three distinguishable interfaces; the values are never read.
  int ppiA1_ = 1, ppiA2_ = 2, ppiB_ = 3;
};

// The instance number counts matches of one GUID, not list positions: ppiA2_ is the third entry
// but instance 1 of kGuidA, because the kGuidB entry between is skipped. The descriptor output may
// be null.
TEST_F(PpiDatabaseTest, LocatesByGuidAndInstanceInInstallOrder) {
  EFI_PEI_PPI_DESCRIPTOR list[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &kGuidA, &ppiA1_},
                                   {EFI_PEI_PPI_DESCRIPTOR_PPI, &kGuidB, &ppiB_},
                                   {kPpiLast, &kGuidA, &ppiA2_}};
  ASSERT_EQ(db_.Install(list), EFI_SUCCESS);
  EXPECT_EQ(db_.PpiCount(), 3u);

  EFI_PEI_PPI_DESCRIPTOR* descriptor = nullptr;
  VOID* ppi = nullptr;
  ASSERT_EQ(db_.Locate(&kGuidA, 1, &descriptor, &ppi), EFI_SUCCESS);
  EXPECT_EQ(descriptor, &list[2]);
  EXPECT_EQ(ppi, &ppiA2_);
  ASSERT_EQ(db_.Locate(&kGuidA, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &ppiA1_);

  // Preset to a valid address so that a failed look-up that wrote its output would show.
  VOID* untouched = &ppiB_;
  EXPECT_EQ(db_.Locate(&kGuidA, 2, nullptr, &untouched), EFI_NOT_FOUND);
  EXPECT_EQ(untouched, &ppiB_);
  EXPECT_EQ(db_.Locate(nullptr, 0, nullptr, &ppi), EFI_INVALID_PARAMETER);
}

// The first entry of missingFlag is valid by itself, so the count of 0 afterwards shows that a
// list is checked to its end before any of it is stored.
TEST_F(PpiDatabaseTest, RefusesABadListWhole) {
  EFI_PEI_PPI_DESCRIPTOR missingFlag[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &kGuidA, &ppiA1_},
                                          {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kGuidB, &ppiB_}};
  EXPECT_EQ(db_.Install(missingFlag), EFI_INVALID_PARAMETER);
  EFI_PEI_PPI_DESCRIPTOR noGuid[] = {{kPpiLast, nullptr, &ppiA1_}};
  EXPECT_EQ(db_.Install(noGuid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.Install(nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.PpiCount(), 0u);

  // A list without a terminator is refused once it outgrows the database.
  std::vector<EFI_PEI_PPI_DESCRIPTOR> endless(PpiDatabase::MaxPpis + 1, {EFI_PEI_PPI_DESCRIPTOR_PPI, &kGuidA, &ppiA1_});
  // The vector holds one entry more than MaxPpis, so the walk has to give up by then or it would
  // read past the end.
  EXPECT_EQ(db_.Install(endless.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.PpiCount(), 0u);
}

// MaxPpis - 1 installs leave one free slot. The list of two needs two, so not even its first entry
// may go in.
TEST_F(PpiDatabaseTest, FullDatabaseInstallsNothingOfAListThatDoesNotFit) {
  std::vector<EFI_PEI_PPI_DESCRIPTOR> one(PpiDatabase::MaxPpis - 1, {kPpiLast, &kGuidA, &ppiA1_});
  for (auto& descriptor : one) {
    ASSERT_EQ(db_.Install(&descriptor), EFI_SUCCESS);
  }
  EFI_PEI_PPI_DESCRIPTOR two[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &kGuidB, &ppiB_}, {kPpiLast, &kGuidB, &ppiB_}};
  EXPECT_EQ(db_.Install(two), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(db_.PpiCount(), PpiDatabase::MaxPpis - 1);
  // Starting at the second element gives a terminated list of one, which takes the last slot.
  EXPECT_EQ(db_.Install(&two[1]), EFI_SUCCESS);
  EXPECT_EQ(db_.PpiCount(), PpiDatabase::MaxPpis);
}

TEST_F(PpiDatabaseTest, NotificationRunsOnLaterInstallWithServicesDescriptorAndPpi) {
  EFI_PEI_NOTIFY_DESCRIPTOR notify[] = {{kNotifyLast, &kGuidA, &Record}};
  ASSERT_EQ(db_.Notify(notify), EFI_SUCCESS);
  EXPECT_TRUE(calls_.empty());

  EFI_PEI_PPI_DESCRIPTOR other[] = {{kPpiLast, &kGuidB, &ppiB_}};
  ASSERT_EQ(db_.Install(other), EFI_SUCCESS);
  EXPECT_TRUE(calls_.empty());

  EFI_PEI_PPI_DESCRIPTOR matching[] = {{kPpiLast, &kGuidA, &ppiA1_}};
  ASSERT_EQ(db_.Install(matching), EFI_SUCCESS);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].services, services_);
  EXPECT_EQ(calls_[0].descriptor, &notify[0]);
  EXPECT_EQ(calls_[0].ppi, &ppiA1_);
}

// The callbacks run inside Notify itself, one for each match and in install order.
TEST_F(PpiDatabaseTest, NotificationRunsAtOnceForEveryPpiAlreadyInstalled) {
  EFI_PEI_PPI_DESCRIPTOR list[] = {{EFI_PEI_PPI_DESCRIPTOR_PPI, &kGuidA, &ppiA1_}, {kPpiLast, &kGuidA, &ppiA2_}};
  ASSERT_EQ(db_.Install(list), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notify[] = {{kNotifyLast, &kGuidA, &Record}};
  ASSERT_EQ(db_.Notify(notify), EFI_SUCCESS);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].ppi, &ppiA1_);
  EXPECT_EQ(calls_[1].ppi, &ppiA2_);
}

// The services pointer changes between registration and install, so a database that saved it with
// the registration would pass the old one here.
TEST_F(PpiDatabaseTest, CallbacksGetTheServicesPointerOfTheirTime) {
  EFI_PEI_NOTIFY_DESCRIPTOR notify[] = {{kNotifyLast, &kGuidA, &Record}};
  ASSERT_EQ(db_.Notify(notify), EFI_SUCCESS);
  EFI_PEI_SERVICES* moved = nullptr;
  db_.SetServices(&moved);
  EFI_PEI_PPI_DESCRIPTOR list[] = {{kPpiLast, &kGuidA, &ppiA1_}};
  ASSERT_EQ(db_.Install(list), EFI_SUCCESS);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].services, &moved);
}

// Installing first calls notify[0] with ppiA1_; that callback installs second, which must reach
// notify[1] with ppiB_. When control returns to the outer install, ppiB_ must not be delivered
// again: two calls, not three.
TEST_F(PpiDatabaseTest, InstallFromACallbackNotifiesEachMatchOnce) {
  EFI_PEI_NOTIFY_DESCRIPTOR notify[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kGuidA, &RecordAndInstall},
      {kNotifyLast, &kGuidB, &Record},
  };
  ASSERT_EQ(db_.Notify(notify), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR second[] = {{kPpiLast, &kGuidB, &ppiB_}};
  // RecordAndInstall takes the list and resets the pointer when the first
  // install notifies it, inside this test.
  // cppcheck-suppress danglingLifetime
  gInstallFromCallback = second;
  EFI_PEI_PPI_DESCRIPTOR first[] = {{kPpiLast, &kGuidA, &ppiA1_}};
  ASSERT_EQ(db_.Install(first), EFI_SUCCESS);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].ppi, &ppiA1_);
  EXPECT_EQ(calls_[1].ppi, &ppiB_);
  EXPECT_EQ(calls_[1].descriptor, &notify[1]);
}

TEST_F(PpiDatabaseTest, ReinstallReplacesAndNotifies) {
  EFI_PEI_PPI_DESCRIPTOR oldPpi[] = {{kPpiLast, &kGuidA, &ppiA1_}};
  EFI_PEI_PPI_DESCRIPTOR newPpi[] = {{kPpiLast, &kGuidA, &ppiA2_}};
  ASSERT_EQ(db_.Install(oldPpi), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notify[] = {{kNotifyLast, &kGuidA, &Record}};
  ASSERT_EQ(db_.Notify(notify), EFI_SUCCESS);
  // Notify has already reported ppiA1_, which was installed before it; clearing leaves only what
  // Reinstall causes.
  calls_.clear();

  ASSERT_EQ(db_.Reinstall(oldPpi, newPpi), EFI_SUCCESS);
  VOID* ppi = nullptr;
  ASSERT_EQ(db_.Locate(&kGuidA, 0, nullptr, &ppi), EFI_SUCCESS);
  EXPECT_EQ(ppi, &ppiA2_);
  EXPECT_EQ(db_.PpiCount(), 1u);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].ppi, &ppiA2_);

  // The first Reinstall put newPpi in the place of oldPpi, so the old descriptor is no longer
  // there to replace.
  EXPECT_EQ(db_.Reinstall(oldPpi, newPpi), EFI_NOT_FOUND);
  EFI_PEI_PPI_DESCRIPTOR notPpi[] = {{EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kGuidA, &ppiA1_}};
  // newPpi is installed, so the refusal comes from the replacement, which lacks the PPI flag.
  EXPECT_EQ(db_.Reinstall(newPpi, notPpi), EFI_INVALID_PARAMETER);
}

// Each list has a single fault, the missing callback type or the null function, and neither leaves
// a registration behind.
TEST_F(PpiDatabaseTest, RefusesNotifyEntriesWithoutTypeOrCallback) {
  EFI_PEI_NOTIFY_DESCRIPTOR noType[] = {{EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kGuidA, &Record}};
  EXPECT_EQ(db_.Notify(noType), EFI_INVALID_PARAMETER);
  EFI_PEI_NOTIFY_DESCRIPTOR noCallback[] = {{kNotifyLast, &kGuidA, nullptr}};
  EXPECT_EQ(db_.Notify(noCallback), EFI_INVALID_PARAMETER);
  EXPECT_EQ(db_.NotifyCount(), 0u);
}

// Runs without the fixture, so Initialize is never called and the counts and the look-up work from
// zero bytes alone.
TEST(PpiDatabaseStorage, ZeroFilledStaticObjectIsAnEmptyDatabase) {
  static PpiDatabase database;  // no constructor: lives in zero-filled storage
  EXPECT_EQ(database.PpiCount(), 0u);
  EXPECT_EQ(database.NotifyCount(), 0u);
  VOID* ppi = nullptr;
  EXPECT_EQ(database.Locate(&kGuidA, 0, nullptr, &ppi), EFI_NOT_FOUND);
}

}  // namespace
