// The fuzz harness's checks, shown to catch what they are for: each case is a
// call log as the port monitor would record it, one sound and the others with
// one promise broken.
#include <gtest/gtest.h>

#include <vector>

#include "controller/HostRegisters.h"
#include "tests/fuzz/ExecuteOracle.h"
#include "tests/fuzz/GuardedBuffer.h"
#include "tests/support/Sanitizers.h"

namespace {

using namespace SmbusHc;
using smbus::test::Access;
using smbus::test::CallRecord;
using smbus::test::CheckCall;
using smbus::test::R;
using smbus::test::Reset;
using smbus::test::S;
using smbus::test::W;

// A read byte of 0x50, command 0x12, that completes at once with 0x5A.
std::vector<Access> ReadByteLog() {
  return {R(HostStatus, 0x00),  R(HostControl, 0x00), W(HostStatus, 0x80),
          W(AuxControl, 0x00),  W(HostAddress, 0xA1), W(HostCommand, 0x12),
          W(HostControl, 0x48), R(HostStatus, 0x00),  S(1),
          R(HostStatus, 0x02),  R(HostData0, 0x5A),   W(AuxControl, 0x00),
          W(HostStatus, 0xFF),  W(AuxStatus, 0x01)};
}

// One completion attempt that sees a bus error.
void AppendBusErrorAttempt(std::vector<Access>& log) {
  log.insert(log.end(), {R(HostStatus, 0x00), R(HostControl, 0x00), W(HostStatus, 0x80), W(AuxControl, 0x00),
                         W(HostAddress, 0xA1), W(HostCommand, 0x12), W(HostControl, 0x48), R(HostStatus, 0x08),
                         W(HostStatus, 0x08), W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
}

struct Call {
  CallRecord record;
  std::vector<Access> log;
  std::vector<uint8_t> before{0x00, 0x11, 0x22};
  std::vector<uint8_t> after{0x5A, 0x11, 0x22};

  Call() : log(ReadByteLog()) {
    record.operation = EfiSmbusReadByte;
    record.lengthIn = 3;
    record.lengthOut = 1;
    record.status = EFI_SUCCESS;
  }
  std::string Check() {
    record.log = log;
    record.before = before;
    record.after = after;
    return CheckCall(record);
  }
};

TEST(ExecuteOracle, SoundReadBytePasses) {
  Call call;
  EXPECT_EQ("", call.Check());
}

TEST(ExecuteOracle, EachBrokenPromiseIsCaught) {
  struct Case {
    const char* what;
    void (*breakIt)(Call&);
  };
  const Case cases[] = {
      {"clean-up missing", [](Call& c) { c.log.resize(c.log.size() - 1); }},
      {"clean-up leaves PEC on", [](Call& c) { c.log[c.log.size() - 3].value = 0x01; }},
      {"data not from HostData0", [](Call& c) { c.after[0] = 0x5B; }},
      {"byte past the result changed", [](Call& c) { c.after[2] = 0x00; }},
      {"guard written", [](Call& c) { c.record.guardIntact = false; }},
      {"failed call changed the buffer", [](Call& c) { c.record.status = EFI_DEVICE_ERROR; }},
      {"status not for this operation", [](Call& c) { c.record.status = EFI_UNSUPPORTED; }},
      {"*Length not the size moved", [](Call& c) { c.record.lengthOut = 3; }},
      {"length rule ignored", [](Call& c) { c.record.lengthIn = 0; }},
      {"stall of the wrong length", [](Call& c) { c.log[8] = S(2); }},
      {"stall after a poll that ended the wait", [](Call& c) { c.log[7] = R(HostStatus, 0x80); }},
      {"timeout without a wait running out",
       [](Call& c) {
         c.record.status = EFI_TIMEOUT;
         c.after = c.before;
       }},
      {"NULL buffer not refused first",
       [](Call& c) {
         c.record.bufferNull = true;
         c.record.status = EFI_INVALID_PARAMETER;
       }},
      {"reset after one attempt",
       [](Call& c) {
         c.log.insert(c.log.end() - 3, Reset());
         c.record.status = EFI_DEVICE_ERROR;
         c.after = c.before;
       }},
      {"ready check that refused answered success",
       [](Call& c) {
         c.log = {R(HostStatus, 0x40)};
         c.after = c.before;
       }},
  };
  for (const Case& c : cases) {
    Call call;
    c.breakIt(call);
    EXPECT_NE("", call.Check()) << c.what;
  }
}

TEST(ExecuteOracle, WaitBudgetFollowsResolution) {
  // Resolution 250000: four polls make the budget; a fifth breaks it.
  Call call;
  call.record.resolution = 250000;
  call.log = {R(HostStatus, 0x00),  R(HostControl, 0x00), W(HostStatus, 0x80), W(AuxControl, 0x00),
              W(HostAddress, 0xA1), W(HostCommand, 0x12), W(HostControl, 0x48)};
  for (int i = 0; i < 4; i++) {
    call.log.push_back(R(HostStatus, 0x00));
    call.log.push_back(S(250000));
  }
  // The timed-out transaction is killed, then the clean-up.
  call.log.insert(call.log.end(), {W(HostControl, 0x02), R(HostStatus, 0x10), W(HostControl, 0x00), W(AuxControl, 0x00),
                                   W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
  call.record.status = EFI_TIMEOUT;
  call.after = call.before;
  EXPECT_EQ("", call.Check());
  call.log.insert(call.log.end() - 6, {R(HostStatus, 0x00), S(250000)});
  EXPECT_NE("", call.Check());
}

// A block write of two bytes; the final wait shows Final, and Tail (a kill or
// nothing) comes before the clean-up.
std::vector<Access> BlockWriteLog(uint8_t final, std::vector<Access> tail = {}) {
  std::vector<Access> log = {R(HostStatus, 0x00),  W(HostData0, 0x02),  W(HostStatus, 0x80),    W(HostAddress, 0xA0),
                             W(HostCommand, 0x12), W(HostData0, 0x02),  W(AuxControl, 0x00),    W(HostBlockData, 0x11),
                             W(HostControl, 0x54), R(HostStatus, 0x81), W(HostBlockData, 0x22), W(HostStatus, 0x80),
                             R(HostStatus, 0x81),  W(HostStatus, 0x80), R(HostStatus, final)};
  log.insert(log.end(), tail.begin(), tail.end());
  log.insert(log.end(), {W(AuxControl, 0x00), W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
  return log;
}

const std::vector<Access> kKill = {W(HostControl, 0x02), R(HostStatus, 0x10), W(HostControl, 0x00)};

// A failing call that leaves its own transaction possibly running must stop
// it with the kill bit and clear the bit again; a success kills nothing and a
// block write succeeds only on Done.
TEST(ExecuteOracle, KillAndFinalWaitPromises) {
  struct Case {
    const char* what;
    uint8_t final;
    std::vector<Access> tail;
    EFI_STATUS status;
    bool sound;
  };
  const Case cases[] = {
      {"block written, Done", 0x02, {}, EFI_SUCCESS, true},
      {"device refused the last byte, finished", 0x04, {R(AuxStatus, 0x00)}, EFI_DEVICE_ERROR, true},
      {"still asking for bytes, killed", 0x81, kKill, EFI_DEVICE_ERROR, true},
      {"device error while busy, killed",
       0x05,
       {R(AuxStatus, 0x00), kKill[0], kKill[1], kKill[2]},
       EFI_DEVICE_ERROR,
       true},
      {"kill whose wait polls on",
       0x81,
       {W(HostControl, 0x02), R(HostStatus, 0x81), S(1), R(HostStatus, 0x10), W(HostControl, 0x00)},
       EFI_DEVICE_ERROR,
       true},
      {"bus error while busy, ended", 0x09, {}, EFI_DEVICE_ERROR, true},
      {"success without Done", 0x81, {}, EFI_SUCCESS, false},
      {"success on a bus error", 0x0A, {}, EFI_SUCCESS, false},
      {"still asking for bytes, not killed", 0x81, {}, EFI_DEVICE_ERROR, false},
      {"device error while busy, not killed", 0x05, {R(AuxStatus, 0x00)}, EFI_DEVICE_ERROR, false},
      {"successful call killed", 0x02, kKill, EFI_SUCCESS, false},
      {"kill bit left set", 0x81, {W(HostControl, 0x02), R(HostStatus, 0x10)}, EFI_DEVICE_ERROR, false},
      {"kill wait stalls after Failed",
       0x81,
       {W(HostControl, 0x02), R(HostStatus, 0x10), S(1), R(HostStatus, 0x10), W(HostControl, 0x00)},
       EFI_DEVICE_ERROR,
       false},
  };
  for (const Case& c : cases) {
    Call call;
    call.record.operation = EfiSmbusWriteBlock;
    call.record.lengthIn = 2;
    call.record.lengthOut = 2;
    call.record.status = c.status;
    call.after = call.before;
    call.log = BlockWriteLog(c.final, c.tail);
    if (c.sound) {
      EXPECT_EQ("", call.Check()) << c.what;
    } else {
      EXPECT_NE("", call.Check()) << c.what;
    }
  }
  // A kill before anything was started is another agent's transaction touched.
  Call call;
  call.record.status = EFI_TIMEOUT;
  call.after = call.before;
  call.log = {R(HostStatus, 0x00), kKill[0],          kKill[1], kKill[2], W(AuxControl, 0x00),
              W(HostStatus, 0xFF), W(AuxStatus, 0x01)};
  EXPECT_NE(std::string::npos, call.Check().find("kill bit set before")) << call.Check();
}

TEST(ExecuteOracle, ResetOnlyAfterTwentyCountedBusErrors) {
  Call call;
  call.log.clear();
  for (int i = 0; i < 20; i++) {
    AppendBusErrorAttempt(call.log);
  }
  call.record.status = EFI_DEVICE_ERROR;
  call.after = call.before;
  // Twenty bus errors and no reset.
  call.log.insert(call.log.end(), {W(AuxControl, 0x00), W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
  EXPECT_NE("", call.Check());
  // With the reset before the clean-up.
  call.log.insert(call.log.end() - 3, Reset());
  EXPECT_EQ("", call.Check());
  // A kill may come between the reset and the clean-up; anything else may not.
  call.log.insert(call.log.end() - 3, {W(HostControl, 0x02), R(HostStatus, 0x10), W(HostControl, 0x00)});
  EXPECT_EQ("", call.Check());
  call.log.insert(call.log.end() - 3, W(HostData0, 0x00));
  EXPECT_NE("", call.Check());
  call.log.erase(call.log.end() - 7, call.log.end() - 3);
  // A twenty-first attempt is one too many.
  std::vector<Access> more;
  AppendBusErrorAttempt(more);
  call.log.insert(call.log.begin(), more.begin(), more.end());
  EXPECT_NE("", call.Check());
}

}  // namespace

namespace {

using smbus::test::kAddressSanitizer;

// A buffer built for one grant, and one reused for grants that shrink and
// grow again (as the harness reuses its buffer call after call): the bytes
// granted now are free, the first byte past them is watched.
TEST(GuardedBuffer, GrantedBytesAreFreeAndTheGuardIsWatched) {
  struct Case {
    const char* name;
    size_t capacity;
    std::vector<size_t> grants;  // the last one is checked
  };
  const Case cases[] = {
      {"one grant", 0, {3}},
      {"shrunk", 300, {300, 1}},
      {"grown again", 300, {0, 40, 7}},
      {"empty", 300, {12, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    smbus::test::GuardedBuffer buffer(c.grants.front(), c.capacity);
    for (size_t grant : c.grants) {
      buffer.Grant(grant);
      for (uint8_t& b : buffer.Granted()) {
        b = 0x5A;
      }
    }
    const size_t granted = c.grants.back();
    ASSERT_EQ(buffer.Granted().size(), granted);
    EXPECT_TRUE(buffer.GuardIntact());
    volatile uint8_t* past = buffer.Data() + granted;
    if (kAddressSanitizer) {
      // The guard is poisoned: the access itself is the report.
      EXPECT_DEATH(*past = 0x00, "use-after-poison");
    } else {
      *past = static_cast<uint8_t>(*past ^ 0xFF);
      EXPECT_FALSE(buffer.GuardIntact());
    }
  }
}

// A block write of one byte: the set-up and start, and its completion poll.
void AppendBlockWriteStart(std::vector<Access>& log, uint8_t completion) {
  log.insert(log.end(), {R(HostStatus, 0x00), W(HostData0, 0x01), W(HostStatus, 0x80), W(HostAddress, 0x88),
                         W(HostCommand, 0x86), W(HostData0, 0x01), W(AuxControl, 0x00), W(HostBlockData, 0x00),
                         W(HostControl, 0x54), R(HostStatus, completion)});
}

// Nineteen completion bus errors, then a clean completion whose final wait
// shows a bus error: the call ends with EFI_DEVICE_ERROR and no reset (the
// last attempt's completion was clean). Twenty completion bus errors without
// the reset are still caught.
TEST(ExecuteOracle, BusErrorInABlockWritesFinalWaitIsNoTwentiethCollision) {
  Call call;
  call.record.operation = EfiSmbusWriteBlock;
  call.record.lengthIn = 1;
  call.record.lengthOut = 1;
  call.record.status = EFI_DEVICE_ERROR;
  call.before = {0x00};
  call.after = {0x00};
  call.log.clear();
  for (int i = 0; i < 19; i++) {
    AppendBlockWriteStart(call.log, BusError);
    call.log.insert(call.log.end(), {W(HostStatus, BusError), W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
  }
  std::vector<Access> last = call.log;
  AppendBlockWriteStart(call.log, ByteDone);
  call.log.insert(call.log.end(), {W(HostStatus, ByteDone), R(HostStatus, BusError), W(AuxControl, 0x00),
                                   W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
  EXPECT_EQ("", call.Check());
  AppendBlockWriteStart(last, BusError);
  last.insert(last.end(), {W(HostStatus, BusError), W(HostStatus, 0xFF), W(AuxStatus, 0x01), W(AuxControl, 0x00),
                           W(HostStatus, 0xFF), W(AuxStatus, 0x01)});
  call.log = last;
  EXPECT_NE("", call.Check());
}

}  // namespace
