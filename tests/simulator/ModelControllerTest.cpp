// The SMBus host controller model as a driver sees it through its I/O
// window: status semantics, the semaphore, timing, window decoding, and every
// protocol with and without PEC against the default devices.
#include <gtest/gtest.h>

#include "sim/Crc.h"
#include "tests/simulator/ModelDriver.h"

namespace smbus::test {
namespace {

using namespace smbus::sim;

// Opens the I/O window and gives the target known contents, written straight into the model so
// that no transaction appears before a test begins.
class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() {
    driver_.Enable();
    SmbusTarget& target = *platform_.Target();
    // Byte register 5 answers to command 0x05. Word register 1 is reached by command 0x41, which
    // returns 0xEF and then 0xBE, low byte first. The block is stored under its full command,
    // 0x85.
    target.SetByteRegister(0x05, 0x5A);
    target.SetWordRegister(0x01, 0xBEEF);
    const uint8_t block[] = {1, 2, 3, 4, 5};
    target.SetBlock(0x85, block);
  }

  // Looks into the memory module directly, without bus traffic. The offset runs across both pages,
  // so 320 is a valid one.
  uint8_t Spd(unsigned slot, size_t offset) { return platform_.Spd(slot)->At(offset); }

  // Declared before the driver, which is built from it and must not outlive it.
  SimPlatform platform_;
  ModelDriver driver_{platform_};
};

// Covers writing zero, writing one, and writing one to a bit that only the controller may change.
TEST_F(ControllerTest, StatusBitsClearWhenWrittenAsOneAndHostBusyIsReadOnly) {
  auto end = driver_.Run(Write(0x10), 0, kQuick);  // nobody at 0x10
  ASSERT_TRUE(end.ended);
  // InUse is masked because polling the status takes the semaphore as a side effect.
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kDeviceError);
  driver_.Wr(reg::kHostStatus, 0x00);
  // PeekStatus reports the register without taking InUse, so checking does not alter what is
  // checked.
  EXPECT_EQ(platform_.Controller().PeekStatus() & reg::kDeviceError, reg::kDeviceError);
  driver_.Wr(reg::kHostStatus, reg::kDeviceError);
  EXPECT_EQ(platform_.Controller().PeekStatus() & ~reg::kInUse, 0);

  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostControl, reg::kStart | kByte);
  // The value has a one in the HostBusy position too, and the transaction must keep running
  // regardless.
  driver_.Wr(reg::kHostStatus, 0xBF);  // every bit but InUse
  EXPECT_TRUE(platform_.Controller().Busy());
  EXPECT_EQ(platform_.Controller().PeekStatus() & reg::kHostBusy, reg::kHostBusy);
}

// The status read that finds InUse clear also sets it, so one read both tests and takes the
// semaphore, and later readers see it as taken.
TEST_F(ControllerTest, InUseIsASemaphoreTakenByTheFirstReader) {
  EXPECT_TRUE(driver_.Acquire());
  EXPECT_FALSE(driver_.Acquire());
  EXPECT_FALSE(driver_.Acquire());
  driver_.Release();
  EXPECT_EQ(platform_.Controller().PeekStatus() & reg::kInUse, 0);
  EXPECT_TRUE(driver_.Acquire());
  // Clearing other bits leaves the semaphore taken.
  driver_.Wr(reg::kHostStatus, 0xBF);
  EXPECT_FALSE(driver_.Acquire());
}

TEST_F(ControllerTest, FirstStatusReadAfterAStartShowsOnlyHostBusy) {
  // Frees the semaphore so that the first read can be compared exactly, without a mask.
  driver_.Release();
  driver_.Wr(reg::kHostAddress, Write(0x10));
  driver_.Wr(reg::kHostControl, reg::kStart);  // protocol field 0: a quick command
  // A quick command is one address byte and two bus conditions, about 110 us at 10 us a bit, so
  // 1000 us is ample.
  platform_.AdvanceTime(1000);                 // long over: DeviceError is set by now
  EXPECT_EQ(driver_.Rd(reg::kHostStatus), reg::kHostBusy);
  // InUse appears now because the previous read took it.
  EXPECT_EQ(driver_.Rd(reg::kHostStatus), reg::kInUse | reg::kDeviceError);
}

TEST_F(ControllerTest, StartWithAnErrorStillSetFailsAtOnceWithNothingOnTheWire) {
  // Leaves DeviceError set on purpose: the run ends without clearing it.
  ASSERT_EQ(driver_.Run(Write(0x10), 0, kQuick).status & reg::kDeviceError, reg::kDeviceError);
  const size_t mark = platform_.Trace().Position();
  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostControl, reg::kStart | kByteData);
  // Even a start that fails at once shows HostBusy on the first read, so a driver has to read
  // again for the outcome.
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & ~reg::kInUse, reg::kHostBusy);
  // The old DeviceError stays and Failed joins it; the start clears neither.
  EXPECT_EQ(driver_.Rd(reg::kHostStatus) & ~reg::kInUse, reg::kDeviceError | reg::kFailed);
  EXPECT_EQ(platform_.Trace().Count(TraceKind::BusStart, mark), 0u);
  // The failed start is counted as a transaction although it sent nothing, unlike a start made
  // while busy, which is ignored.
  EXPECT_EQ(platform_.Controller().TransactionCount(), 2u);
}

// A code that selects no protocol ends in Failed alone. DeviceError would mean that a device had
// refused.
TEST_F(ControllerTest, UnknownProtocolCodeFails) {
  auto end = driver_.Run(Read(0x50), 0, 0x18);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kFailed);
}

TEST_F(ControllerTest, TransactionTakesItsBusTime) {
  // Read byte: start, address, command, repeated start, address, data, stop:
  // four bytes of nine bits and three one-bit conditions at 10 us a bit.
  auto end = driver_.Run(Read(0x50), 0x02, kByteData);
  ASSERT_TRUE(end.ended);
  const TransactionRecord& t = platform_.Controller().Transactions().back();
  // Four bytes take 4 x 9 x 10 = 360 us and the three conditions another 30 us.
  EXPECT_EQ(t.endTime - t.startTime, 390u);
  // Each poll is a 1 us port read and a 1 us stall.
  EXPECT_GE(end.polls, 190u);
  // 390 us at 2 us a poll gives 195, and the range allows for the accesses around the start and
  // the end.
  EXPECT_LE(end.polls, 197u);
  // The command goes out under the write address 0xA0; the repeated start then carries 0xA1, and
  // the last byte is the module's answer.
  EXPECT_EQ(t.wire, (std::vector<uint8_t>{0xA0, 0x02, 0xA1, 0x0C}));
}

TEST(ControllerClock, FasterBusClockShortensTheTransaction) {
  PlatformConfig config;
  config.busClockHz = 400000;
  SimPlatform platform(config);
  ModelDriver driver(platform);
  driver.Enable();
  ASSERT_TRUE(driver.Run(Read(0x50), 0x02, kByteData).ended);
  const TransactionRecord& t = platform.Controller().Transactions().back();
  // A bit lasts 2.5 us at 400 kHz. Nine bits, 22.5 us, round up to 23, and each condition rounds
  // up to 3, giving 92 + 9 = 101 us.
  EXPECT_EQ(t.endTime - t.startTime, 4u * 23 + 3u * 3);
}

// Opens the window one enable at a time on a bare platform, then closes and moves it, checking
// after each step who answers.
TEST(ControllerWindow, AnswersOnlyAtTheProgrammedBaseWhileBothEnablesAreSet) {
  SimPlatform platform;
  ModelDriver driver(platform);
  EXPECT_EQ(driver.Rd(reg::kHostStatus), 0xFF);
  driver.Wr(reg::kHostAddress, 0x42);
  // The write went nowhere: it must not reach the register behind the closed window.
  EXPECT_EQ(platform.Controller().State().hostAddress, 0);

  driver.Modify(0x20, EfiPeiPciCfgWidthUint32, 0xEFA0, 0x0000FFE0);
  driver.Modify(0x04, EfiPeiPciCfgWidthUint16, 0x0001, 0);
  EXPECT_EQ(driver.Rd(reg::kHostAddress), 0xFF) << "host enable still clear";
  driver.Modify(0x40, EfiPeiPciCfgWidthUint8, 0x01, 0);
  driver.Wr(reg::kHostAddress, 0x42);
  EXPECT_EQ(driver.Rd(reg::kHostAddress), 0x42);
  // 0xEFA0 + 0x20 is 0xEFC0, the first port beyond the window. The next check tries the 32-byte
  // block just below it.
  EXPECT_EQ(IoRead8(0xEFA0 + 0x20), 0xFF) << "past the 32-byte window";
  EXPECT_EQ(IoRead8(0xEF80 + reg::kHostAddress), 0xFF);
  EXPECT_EQ(driver.Rd(0x1F), 0x00) << "reserved offsets inside the window read 0";

  driver.Modify(0x04, EfiPeiPciCfgWidthUint16, 0, 0x0001);
  EXPECT_EQ(driver.Rd(reg::kHostAddress), 0xFF) << "I/O decoding disabled";
  driver.Modify(0x04, EfiPeiPciCfgWidthUint16, 0x0001, 0);
  // The clear mask removes the old base before the new one is set, so 0xEFA1 becomes 0x0401.
  driver.Modify(0x20, EfiPeiPciCfgWidthUint32, 0x0400, 0x0000FFE0);
  // The register still holds the value written at the old base, so moving the window does not
  // reset the controller.
  EXPECT_EQ(IoRead8(0x0400 + reg::kHostAddress), 0x42) << "the window moved with the base register";
  // The driver still addresses the old base, where nothing answers now.
  EXPECT_EQ(driver.Rd(reg::kHostAddress), 0xFF);
}

// One row of the table: what is loaded into the registers and what must be found afterwards.
struct ProtocolCase {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores. The test body also compares it to pick out the case that expects a CRC error.
  const char* name;
  // The 7-bit address shifted up with the direction in bit 0, so 0x50 gives 0xA0 for a write and
  // 0xA1 for a read.
  uint8_t addressByte;
  uint8_t command;
  uint8_t protocol;
  bool pec;
  // Loaded before the start. For word protocols data0 is the low byte and data1 the high one, so
  // 0x1234 is given as 0x34 and 0x12.
  uint8_t data0;
  uint8_t data1;
  uint8_t status;  // final status, InUse aside
  // An int, so that -1 lies outside the range of a byte and can mean that the register is not
  // checked.
  int read0;       // expected HostData0 after, or -1
  int read1;       // expected HostData1 after, or -1
};

// Takes the fixture's platform and seeded target, so each row starts from the same device state.
class ProtocolTest : public ControllerTest, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(ProtocolTest, EndsWithTheStatusAndDataOfTheDevice) {
  const ProtocolCase& c = GetParam();
  auto end = driver_.Run(c.addressByte, c.command, c.protocol, c.pec ? reg::kAppendPec : 0, c.data0, c.data1);
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(end.status & ~reg::kInUse, c.status);
  if (c.read0 >= 0) {
    EXPECT_EQ(driver_.Rd(reg::kHostData0), c.read0);
  }
  if (c.read1 >= 0) {
    EXPECT_EQ(driver_.Rd(reg::kHostData1), c.read1);
  }
  // DeviceError alone does not tell a refusal from a bad checksum; the CRC bit in AuxStatus does.
  const bool crc = (driver_.Rd(reg::kAuxStatus) & reg::kCrcError) != 0;
  // Comparing with a std::string compares the text and not the pointers. Renaming that row without
  // changing this line would break the check.
  EXPECT_EQ(crc, c.name == std::string("eeprom_read_byte_pec_mismatch"));
}

// Command 0x62 and word 0x1234 must match the process call rows below, whose expected bytes are
// this value split into low and high halves.
const uint16_t kAnswer = SmbusTarget::ProcessCallAnswer(0x62, 0x1234);

// Pairs of rows contrast the devices: the EEPROM read that succeeds without PEC fails its check
// with it, while the target passes both ways. Other rows cover an absent device and commands or
// data the target refuses.
INSTANTIATE_TEST_SUITE_P(
    Devices, ProtocolTest,
    ::testing::Values(
        ProtocolCase{"quick_write_eeprom", Write(0x50), 0, kQuick, false, 0, 0, reg::kDone, -1, -1},
        ProtocolCase{"quick_read_target", Read(0x44), 0, kQuick, false, 0, 0, reg::kDone, -1, -1},
        ProtocolCase{"quick_pec_ignored", Write(0x44), 0, kQuick, true, 0, 0, reg::kDone, -1, -1},
        ProtocolCase{"quick_absent", Write(0x10), 0, kQuick, false, 0, 0, reg::kDeviceError, -1, -1},
        ProtocolCase{"read_byte_eeprom", Read(0x50), 0x02, kByteData, false, 0, 0, reg::kDone, 0x0C, -1},
        ProtocolCase{"read_word_eeprom", Read(0x51), 0x00, kWordData, false, 0, 0, reg::kDone, 0x23, 0x11},
        ProtocolCase{"eeprom_read_byte_pec_mismatch", Read(0x50), 0x02, kByteData, true, 0, 0, reg::kDeviceError, -1,
                     -1},
        ProtocolCase{"read_byte_target", Read(0x44), 0x05, kByteData, false, 0, 0, reg::kDone, 0x5A, -1},
        ProtocolCase{"read_byte_target_pec", Read(0x44), 0x05, kByteData, true, 0, 0, reg::kDone, 0x5A, -1},
        ProtocolCase{"read_word_target_pec", Read(0x44), 0x41, kWordData, true, 0, 0, reg::kDone, 0xEF, 0xBE},
        ProtocolCase{"write_byte_target_pec", Write(0x44), 0x06, kByteData, true, 0x77, 0, reg::kDone, -1, -1},
        ProtocolCase{"write_word_target", Write(0x44), 0x42, kWordData, false, 0x34, 0x12, reg::kDone, -1, -1},
        ProtocolCase{"process_call", Read(0x44), 0x62, kProcessCall, false, 0x34, 0x12, reg::kDone, kAnswer & 0xFF,
                     kAnswer >> 8},
        ProtocolCase{"process_call_pec", Read(0x44), 0x62, kProcessCall, true, 0x34, 0x12, reg::kDone, kAnswer & 0xFF,
                     kAnswer >> 8},
        ProtocolCase{"receive_byte_target_pec", Read(0x44), 0, kByte, true, 0, 0, reg::kDone, -1, -1},
        ProtocolCase{"send_byte_target_pec", Write(0x44), 0xC5, kByte, true, 0, 0, reg::kDone, -1, -1},
        ProtocolCase{"target_refuses_unknown_command", Read(0x44), 0x70, kByteData, false, 0, 0, reg::kDeviceError, -1,
                     -1},
        ProtocolCase{"target_refuses_extra_data_as_bad_pec", Write(0x44), 0x05, kWordData, false, 0x11, 0x22,
                     reg::kDeviceError, -1, -1}),
    [](const ::testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

// Looks at the target's registers after each write, since a good final status alone does not prove
// that the data arrived.
TEST_F(ControllerTest, WritesReachTheTargetOnlyWhenComplete) {
  SmbusTarget& target = *platform_.Target();
  ASSERT_EQ(driver_.Run(Write(0x44), 0x06, kByteData, reg::kAppendPec, 0x77).status & reg::kDone, reg::kDone);
  EXPECT_EQ(target.ByteRegister(0x06), 0x77);
  ASSERT_EQ(driver_.Run(Write(0x44), 0x42, kWordData, 0, 0x34, 0x12).status & reg::kDone, reg::kDone);
  // Command 0x42 selects word register 2, and 0x34 followed by 0x12 is stored as 0x1234.
  EXPECT_EQ(target.WordRegister(0x02), 0x1234);
  // A third byte after a byte register's data is taken as PEC, found wrong
  // and refused: the register keeps its value.
  ASSERT_EQ(driver_.Run(Write(0x44), 0x05, kWordData, 0, 0x11, 0x22).status & reg::kDeviceError, reg::kDeviceError);
  EXPECT_EQ(target.ByteRegister(0x05), 0x5A);
  // The counter confirms that the write was refused for its PEC and not for its command.
  EXPECT_EQ(target.PecRejects(), 1u);
  // Send byte 0xC5 selects byte register 5 for receive byte.
  ASSERT_EQ(driver_.Run(Write(0x44), 0xC5, kByte, reg::kAppendPec).status & reg::kDone, reg::kDone);
  ASSERT_EQ(driver_.Run(Read(0x44), 0, kByte, reg::kAppendPec).status & reg::kDone, reg::kDone);
  EXPECT_EQ(driver_.Rd(reg::kHostData0), 0x5A);
}

TEST_F(ControllerTest, AppendedPecCoversEveryByteIncludingTheAddresses) {
  ASSERT_TRUE(driver_.Run(Write(0x44), 0x06, kByteData, reg::kAppendPec, 0x77).ended);
  const std::vector<uint8_t>& wire = platform_.Controller().Transactions().back().wire;
  ASSERT_EQ(wire.size(), 4u);
  // 0x88 is 0x44 shifted up with the write bit clear. Leaving it out of the sum would give a
  // different PEC.
  const uint8_t message[] = {0x88, 0x06, 0x77};
  EXPECT_EQ(wire[3], Pec(message));
}

// Receive byte carries no offset, so the module uses its own pointer: the first read returns
// offset 0x10 and moves it, and the second returns 0x11.
TEST_F(ControllerTest, EepromSendByteSetsThePointerAndReceiveByteAdvancesIt) {
  ASSERT_EQ(driver_.Run(Write(0x50), 0x10, kByte).status & reg::kDone, reg::kDone);
  ASSERT_EQ(driver_.Run(Read(0x50), 0, kByte).status & reg::kDone, reg::kDone);
  EXPECT_EQ(driver_.Rd(reg::kHostData0), Spd(0, 0x10));
  ASSERT_EQ(driver_.Run(Read(0x50), 0, kByte).status & reg::kDone, reg::kDone);
  EXPECT_EQ(driver_.Rd(reg::kHostData0), Spd(0, 0x11));
}

TEST_F(ControllerTest, EepromWriteByteStoresAtTheCommandOffset) {
  ASSERT_EQ(driver_.Run(Write(0x51), 0xF0, kByteData, 0, 0x99).status & reg::kDone, reg::kDone);
  // Slot 1 is the module at address 0x51.
  EXPECT_EQ(Spd(1, 0xF0), 0x99);
}

// Reads the seeded block, then writes another with PEC and reads it back with PEC, so the checksum
// is exercised in both directions.
TEST_F(ControllerTest, BlockBufferReadAndWriteAgainstTheTarget) {
  ModelDriver::Poll end;
  EXPECT_EQ(driver_.BlockRead(0x44, 0x85, false, &end), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kDone);

  const std::vector<uint8_t> bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02};
  end = driver_.BlockWrite(0x44, 0x86, bytes, true);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kDone);
  const auto stored = platform_.Target()->Block(0x86);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), bytes);
  EXPECT_EQ(driver_.BlockRead(0x44, 0x86, true, &end), bytes);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kDone);
}

TEST_F(ControllerTest, BlockBufferWriteOfMoreThan32BytesIsRefused) {
  // The count goes in HostData0, and 33 is one more than the limit. The controller itself refuses
  // it, hence Failed and not DeviceError.
  auto end = driver_.Run(Write(0x44), 0x86, kBlock, reg::kBlockBuffer, 33);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kFailed);
}

TEST_F(ControllerTest, EepromBlockCommandsBehaveAsOnASerialEeprom) {
  // Block write: the count byte and the data are stored from the command offset.
  const std::vector<uint8_t> bytes{0x10, 0x20, 0x30};
  ModelDriver::Poll end = driver_.BlockWrite(0x50, 0xA0, bytes, false);
  ASSERT_EQ(end.status & ~reg::kInUse, reg::kDone);
  // An EEPROM gives the count no special meaning, so 3 lands at 0xA0 and the three data bytes at
  // 0xA1 to 0xA3.
  EXPECT_EQ(Spd(0, 0xA0), 3);
  EXPECT_EQ(Spd(0, 0xA1), 0x10);
  EXPECT_EQ(Spd(0, 0xA3), 0x30);
  // Block read: the byte at the offset is the count, the bytes after it follow.
  EXPECT_EQ(driver_.BlockRead(0x50, 0xA0, false, &end), bytes);
}

TEST_F(ControllerTest, StreamedBlockWriteWaitsForByteDoneAfterEveryByte) {
  const std::vector<uint8_t> bytes{9, 8, 7, 6};
  unsigned byteDones = 0;
  auto end = driver_.StreamedBlockWrite(0x44, 0x87, bytes, true, &byteDones);
  // The last byte raises ByteDone too, so four bytes give four events and not three.
  EXPECT_EQ(byteDones, 4u);
  EXPECT_EQ(end.status & ~reg::kInUse, reg::kDone);
  const auto stored = platform_.Target()->Block(0x87);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), bytes);
}

TEST_F(ControllerTest, StreamedBlockWriteStallsUntilByteDoneIsCleared) {
  // Turns the block buffer off, which makes the controller pass the block through a single data
  // register, byte by byte.
  driver_.Wr(reg::kAuxControl, 0);
  driver_.Wr(reg::kHostAddress, Write(0x44));
  driver_.Wr(reg::kHostCommand, 0x88);
  driver_.Wr(reg::kHostData0, 2);
  // The first byte has to be in place before the start; later ones are supplied at each ByteDone.
  driver_.Wr(reg::kHostBlockData, 0xAA);
  driver_.Wr(reg::kHostControl, reg::kStart | kBlock);
  ASSERT_TRUE(driver_.WaitFor(reg::kByteDone).ended);
  // 100 ms is far longer than the whole transfer needs, so finding it still busy shows that it
  // waits for the driver and not for time.
  platform_.AdvanceTime(100000);
  EXPECT_EQ(platform_.Controller().PeekStatus() & (reg::kHostBusy | reg::kByteDone | reg::kDone),
            reg::kHostBusy | reg::kByteDone);
  // The next byte is loaded before ByteDone is cleared, because clearing lets the controller go on
  // and send what the register holds.
  driver_.Wr(reg::kHostBlockData, 0xBB);
  driver_.Wr(reg::kHostStatus, reg::kByteDone);
  ASSERT_TRUE(driver_.WaitFor(reg::kByteDone).ended);
  // The final ByteDone has to be cleared as well before the transaction can finish.
  driver_.Wr(reg::kHostStatus, reg::kByteDone);
  EXPECT_EQ(driver_.WaitFor(kAnyEnd).status & ~reg::kInUse, reg::kDone);
  const auto stored = platform_.Target()->Block(0x88);
  EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()), (std::vector<uint8_t>{0xAA, 0xBB}));
}

TEST_F(ControllerTest, StreamedBlockReadHandsOverEachByteWithByteDone) {
  driver_.Wr(reg::kAuxControl, 0);
  driver_.Wr(reg::kHostAddress, Read(0x44));
  driver_.Wr(reg::kHostCommand, 0x85);
  driver_.Wr(reg::kHostControl, reg::kStart | kBlock);
  std::vector<uint8_t> bytes;
  // Five is the length of the block that the fixture stored under 0x85.
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(driver_.WaitFor(reg::kByteDone).ended);
    // Read before ByteDone is cleared, since the controller then moves on to the next byte.
    bytes.push_back(driver_.Rd(reg::kHostBlockData));
    driver_.Wr(reg::kHostStatus, reg::kByteDone);
  }
  EXPECT_EQ(driver_.WaitFor(kAnyEnd).status & ~reg::kInUse, reg::kDone);
  // On a block read HostData0 receives the count sent by the device.
  EXPECT_EQ(driver_.Rd(reg::kHostData0), 5);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
}

// A select address is shared by the modules, so one quick write switches them both. A quick read
// of it is acknowledged only while that page is current.
TEST_F(ControllerTest, DdrPageSelectSwitchesBothMemories) {
  EXPECT_EQ(driver_.Run(Read(kSpdPage0Address), 0, kQuick).status & ~reg::kInUse, reg::kDone) << "page 0 is current";
  ASSERT_EQ(driver_.Run(Write(kSpdPage1Address), 0, kQuick).status & ~reg::kInUse, reg::kDone);
  EXPECT_EQ(platform_.Spd(0)->Page(), 1u);
  EXPECT_EQ(platform_.Spd(1)->Page(), 1u);
  EXPECT_EQ(driver_.Run(Read(kSpdPage0Address), 0, kQuick).status & ~reg::kInUse, reg::kDeviceError);
  // Byte 320 of the 512 is offset 0x40 of page 1.
  ASSERT_EQ(driver_.Run(Read(0x51), 0x40, kByteData).status & reg::kDone, reg::kDone);
  // Pages are 256 bytes, so 256 + 0x40 = 320.
  EXPECT_EQ(driver_.Rd(reg::kHostData0), Spd(1, 320));
  // Page 0 is selected with a byte write here, showing that the address counts and a quick command
  // is not required.
  ASSERT_EQ(driver_.Run(Write(kSpdPage0Address), 0x00, kByteData, 0, 0x00).status & ~reg::kInUse, reg::kDone);
  EXPECT_EQ(platform_.Spd(0)->Page(), 0u);
}

TEST_F(ControllerTest, StartWhileBusyIsIgnored) {
  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostControl, reg::kStart | kByteData);
  // Changing the register now must not redirect the running transaction, which keeps the address
  // it started with.
  driver_.Wr(reg::kHostAddress, Write(0x44));
  driver_.Wr(reg::kHostControl, reg::kStart);  // protocol field 0: a quick command
  // The second start is dropped and not queued, so the count stays at 1.
  EXPECT_EQ(platform_.Controller().TransactionCount(), 1u);
  EXPECT_EQ(driver_.WaitFor(kAnyEnd).status & ~reg::kInUse, reg::kDone);
  EXPECT_EQ(platform_.Controller().Transactions().back().addressByte, Read(0x50));
}

TEST_F(ControllerTest, SoftResetAbortsTheTransactionAndClearsTheStatus) {
  driver_.Wr(reg::kHostAddress, Read(0x50));
  driver_.Wr(reg::kHostControl, reg::kStart | kByteData);
  // 100 us into a transaction of 390 us, so the reset hits it part way.
  platform_.AdvanceTime(100);
  ASSERT_TRUE(platform_.Controller().Busy());
  // Sets bit 3 with an empty clear mask, which leaves the host enable in bit 0 untouched.
  driver_.Modify(0x40, EfiPeiPciCfgWidthUint8, 0x08, 0);
  EXPECT_FALSE(platform_.Controller().Busy());
  EXPECT_EQ(platform_.Controller().PeekStatus() & ~reg::kInUse, 0);
  EXPECT_EQ(platform_.SmbusFunction().Byte(0x40), 0x01) << "soft reset bit clears itself";
  // The window is still open after the reset, so a new transaction works without enabling the
  // controller again.
  EXPECT_EQ(driver_.Run(Read(0x50), 0x02, kByteData).status & ~reg::kInUse, reg::kDone);
}

}  // namespace
}  // namespace smbus::test
