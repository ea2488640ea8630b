// Two-level IA-32 paging with 4 KiB pages, identity mapped.
#include "Paging.h"

#include "Console.h"
#include "Cpu.h"

namespace {

// A directory entry covers 1024 pages of 4 KiB, or 4 MiB, so the 16 MiB of MappedBytes take four
// tables.
constexpr UINT32 EntriesPerTable = 1024;
constexpr UINT32 TableCount = Paging::MappedBytes / (EntriesPerTable * Paging::PageSize);
constexpr UINT32 Present = 1u << 0;
constexpr UINT32 Writable = 1u << 1;
constexpr UINT32 Cr0WriteProtect = 1u << 16;
constexpr UINT32 Cr0Paging = 1u << 31;

alignas(4096) constinit UINT32 PageDirectory[EntriesPerTable] = {};
alignas(4096) constinit UINT32 PageTables[TableCount][EntriesPerTable] = {};

}  // namespace

namespace Paging {

VOID Enable() {
  for (UINT32 Table = 0; Table < TableCount; Table++) {
    for (UINT32 Entry = 0; Entry < EntriesPerTable; Entry++) {
      // Table 1, Entry 2 is page 1026, so its entry is 0x00402000 with the two flag bits,
      // 0x00402003.
      PageTables[Table][Entry] = ((Table * EntriesPerTable + Entry) * PageSize) | Present | Writable;
    }
    PageDirectory[Table] = (UINT32)(UINTN)&PageTables[Table][0] | Present | Writable;
  }
  Cpu::WriteCr3((UINT32)(UINTN)&PageDirectory[0]);
  // CR3 must already hold the directory when the paging bit goes on. Without the write-protect
  // bit, ring 0 code could still write to read-only pages.
  Cpu::WriteCr0(Cpu::ReadCr0() | Cr0Paging | Cr0WriteProtect);
}

VOID ProtectReadOnly(UINTN Start, UINTN Size) {
  // The last comparison catches a Start + Size that wraps past zero.
  if (Start % PageSize != 0 || Size % PageSize != 0 || Start + Size > MappedBytes || Start + Size < Start) {
    Machine::Fatal("read-only range outside the mapping");
  }
  for (UINTN Page = Start / PageSize; Page < (Start + Size) / PageSize; Page++) {
    PageTables[Page / EntriesPerTable][Page % EntriesPerTable] &= ~Writable;
  }
  // Reloading CR3 drops the stale writable translations.
  Cpu::WriteCr3((UINT32)(UINTN)&PageDirectory[0]);
}

}  // namespace Paging
