/* The platform module of the real-foundation test: what a platform provides
   before the SMBus module can run, on the emulator's q35 machine.

   - The SMBus host policy PPI: the controller is PCI function 00:1F.3, its
     register window goes to I/O 0x1000, which nothing else decodes during
     PEI (firmware/image/MachineSmbus.h, the test image's platform too).
   - A Stall PPI on the ACPI power-management timer (I/O 0x608, a 24-bit
     counter at 3.579545 MHz that the foundation has enabled by then).
   - A PCI configuration PPI over the configuration mechanism at 0xCF8/0xCFC,
     also set as the services table's PciCfg, where the SMBus module takes
     it from.

   The module runs in place before memory, so everything it hands out lives
   in one pool allocation filled at run time; it has no writable data. */
#include "DebugPort.h"
#include "MachineSmbus.h"
#include "PeiServices.h"
#include "SmbusGuids.h"
#include "SmbusHostPolicy.h"

#define PM_TIMER_PORT 0x608
#define PM_TIMER_HERTZ 3579545u
#define PM_TIMER_MASK 0x00FFFFFFu
/* Stalls are converted in slices whose tick count fits 32 bits. */
#define STALL_SLICE_MICROSECONDS 1000u
#define STALL_RESOLUTION_MICROSECONDS 10u

#define PCI_ADDRESS_PORT 0xCF8
#define PCI_DATA_PORT 0xCFC

static const EFI_GUID PolicyGuid = SMBUS_HOST_POLICY_PPI_GUID_VALUE;
static const EFI_GUID StallGuid = EFI_PEI_STALL_PPI_GUID_VALUE;
static const EFI_GUID PciCfgGuid = EFI_PEI_PCI_CFG2_PPI_GUID_VALUE;

typedef struct {
  SMBUS_HOST_POLICY_PPI Policy;
  EFI_PEI_STALL_PPI Stall;
  EFI_PEI_PCI_CFG2_PPI PciCfg;
  EFI_PEI_PPI_DESCRIPTOR Descriptors[3];
} PLATFORM_PPIS;

static EFI_STATUS EFIAPI TimerStall (EFI_PEI_SERVICES **PeiServices, EFI_PEI_STALL_PPI *This, UINTN Microseconds)
{
  (VOID)PeiServices;
  (VOID)This;
  while (Microseconds > 0) {
    UINT32 Slice = Microseconds < STALL_SLICE_MICROSECONDS ? (UINT32)Microseconds : STALL_SLICE_MICROSECONDS;
    UINT32 Needed = (Slice * PM_TIMER_HERTZ + 999999u) / 1000000u;
    UINT32 Elapsed = 0;
    UINT32 Previous = CompanionIoRead32 (PM_TIMER_PORT) & PM_TIMER_MASK;
    /* The counter wraps every 4.7 s; read continuously, each difference is
       below one wrap. */
    while (Elapsed < Needed) {
      UINT32 Now = CompanionIoRead32 (PM_TIMER_PORT) & PM_TIMER_MASK;
      Elapsed += (Now - Previous) & PM_TIMER_MASK;
      Previous = Now;
    }
    Microseconds -= Slice;
  }
  return EFI_SUCCESS;
}

/* The configuration mechanism's address for a PPI address (bus 31..24,
   device 23..16, function 15..8, register 7..0; bits 63..32 the extended
   register, which names the register instead when it is not zero) and the
   data port of the register's byte. Fails for what 0xCF8 cannot reach (an
   extended register of 256 or more, a device above 31, a function above 7)
   or a register not aligned to the width. The rule is the one the project's
   own foundations decode by (foundation/PciCfgAddress.h), written out here
   because this module is a platform's C module, built without the project's
   C++ foundation parts. */
static EFI_STATUS Select (EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, UINT32 *Selector, UINT16 *Port)
{
  UINT32 Low = (UINT32)Address;
  UINT32 Extended = (UINT32)(Address >> 32);
  UINT32 Device = (Low >> 16) & 0xFF;
  UINT32 Function = (Low >> 8) & 0xFF;
  UINT32 Register = Extended != 0 ? Extended : (Low & 0xFF);
  if (Width > EfiPeiPciCfgWidthUint32) {
    return EFI_INVALID_PARAMETER;
  }
  if (Extended >= 256 || Device > 31 || Function > 7) {
    return EFI_UNSUPPORTED;
  }
  if ((Register & ((1u << Width) - 1)) != 0) {
    return EFI_INVALID_PARAMETER;
  }
  *Selector = 0x80000000u | (((Low >> 24) & 0xFF) << 16) | (Device << 11) | (Function << 8) | (Register & 0xFC);
  *Port = (UINT16)(PCI_DATA_PORT + (Register & 3));
  return EFI_SUCCESS;
}

static UINT32 ReadAt (EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT32 Selector, UINT16 Port)
{
  CompanionIoWrite32 (PCI_ADDRESS_PORT, Selector);
  if (Width == EfiPeiPciCfgWidthUint8) {
    return CompanionIoRead8 (Port);
  }
  if (Width == EfiPeiPciCfgWidthUint16) {
    return CompanionIoRead16 (Port);
  }
  return CompanionIoRead32 (Port);
}

static VOID WriteAt (EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT32 Selector, UINT16 Port, UINT32 Value)
{
  CompanionIoWrite32 (PCI_ADDRESS_PORT, Selector);
  if (Width == EfiPeiPciCfgWidthUint8) {
    CompanionIoWrite8 (Port, (UINT8)Value);
  } else if (Width == EfiPeiPciCfgWidthUint16) {
    CompanionIoWrite16 (Port, (UINT16)Value);
  } else {
    CompanionIoWrite32 (Port, Value);
  }
}

/* The caller's buffer holds a value of the access's width. */
static UINT32 LoadWidth (EFI_PEI_PCI_CFG_PPI_WIDTH Width, const VOID *Buffer)
{
  if (Width == EfiPeiPciCfgWidthUint8) {
    return *(const UINT8 *)Buffer;
  }
  if (Width == EfiPeiPciCfgWidthUint16) {
    return *(const UINT16 *)Buffer;
  }
  return *(const UINT32 *)Buffer;
}

static VOID StoreWidth (EFI_PEI_PCI_CFG_PPI_WIDTH Width, VOID *Buffer, UINT32 Value)
{
  if (Width == EfiPeiPciCfgWidthUint8) {
    *(UINT8 *)Buffer = (UINT8)Value;
  } else if (Width == EfiPeiPciCfgWidthUint16) {
    *(UINT16 *)Buffer = (UINT16)Value;
  } else {
    *(UINT32 *)Buffer = Value;
  }
}

/* A read or a write of one register through the caller's buffer. */
static EFI_STATUS Access (EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer, BOOLEAN Write)
{
  UINT32 Selector;
  UINT16 Port;
  EFI_STATUS Status = Buffer == NULL ? EFI_INVALID_PARAMETER : Select (Width, Address, &Selector, &Port);
  if (!EFI_ERROR (Status)) {
    if (Write) {
      WriteAt (Width, Selector, Port, LoadWidth (Width, Buffer));
    } else {
      StoreWidth (Width, Buffer, ReadAt (Width, Selector, Port));
    }
  }
  return Status;
}

static EFI_STATUS EFIAPI PciCfgRead (EFI_PEI_SERVICES **PeiServices, EFI_PEI_PCI_CFG2_PPI *This,
                                     EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer)
{
  (VOID)PeiServices;
  (VOID)This;
  return Access (Width, Address, Buffer, FALSE);
}

static EFI_STATUS EFIAPI PciCfgWrite (EFI_PEI_SERVICES **PeiServices, EFI_PEI_PCI_CFG2_PPI *This,
                                      EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *Buffer)
{
  (VOID)PeiServices;
  (VOID)This;
  return Access (Width, Address, Buffer, TRUE);
}

/* One read-modify-write: the register becomes (old AND NOT *ClearBits) OR
   *SetBits. */
static EFI_STATUS EFIAPI PciCfgModify (EFI_PEI_SERVICES **PeiServices, EFI_PEI_PCI_CFG2_PPI *This,
                                       EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address, VOID *SetBits,
                                       VOID *ClearBits)
{
  UINT32 Selector;
  UINT16 Port;
  EFI_STATUS Status = SetBits == NULL || ClearBits == NULL ? EFI_INVALID_PARAMETER
                                                            : Select (Width, Address, &Selector, &Port);
  (VOID)PeiServices;
  (VOID)This;
  if (!EFI_ERROR (Status)) {
    UINT32 Old = ReadAt (Width, Selector, Port);
    WriteAt (Width, Selector, Port, (Old & ~LoadWidth (Width, ClearBits)) | LoadWidth (Width, SetBits));
  }
  return Status;
}

EFI_STATUS EFIAPI _ModuleEntryPoint (EFI_PEI_FILE_HANDLE FileHandle, EFI_PEI_SERVICES **PeiServices)
{
  PLATFORM_PPIS *Ppis = NULL;
  EFI_STATUS Status;
  (VOID)FileHandle;

  Status = (*PeiServices)->AllocatePool (PeiServices, sizeof (PLATFORM_PPIS), (VOID **)&Ppis);
  if (EFI_ERROR (Status) || Ppis == NULL) {
    DebugPutText ("platform: no pool memory: ");
    DebugPutStatus (Status);
    DebugPutText ("\n");
    return EFI_OUT_OF_RESOURCES;
  }

  Ppis->Policy.IoBase = MACHINE_SMBUS_IO_BASE;
  Ppis->Policy.PciAddress = MACHINE_SMBUS_PCI_ADDRESS;
  Ppis->Policy.PlatformByte = 0;
  Ppis->Policy.PlatformWord = 0;
  Ppis->Stall.Resolution = STALL_RESOLUTION_MICROSECONDS;
  Ppis->Stall.Stall = TimerStall;
  Ppis->PciCfg.Read = PciCfgRead;
  Ppis->PciCfg.Write = PciCfgWrite;
  Ppis->PciCfg.Modify = PciCfgModify;
  Ppis->PciCfg.Segment = 0;
  Ppis->Descriptors[0].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  Ppis->Descriptors[0].Guid = (EFI_GUID *)&PolicyGuid;
  Ppis->Descriptors[0].Ppi = &Ppis->Policy;
  Ppis->Descriptors[1].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI;
  Ppis->Descriptors[1].Guid = (EFI_GUID *)&StallGuid;
  Ppis->Descriptors[1].Ppi = &Ppis->Stall;
  Ppis->Descriptors[2].Flags = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  Ppis->Descriptors[2].Guid = (EFI_GUID *)&PciCfgGuid;
  Ppis->Descriptors[2].Ppi = &Ppis->PciCfg;

  /* The SMBus module programs its controller through the services table's
     PciCfg, which this foundation leaves as a stub until a platform sets it. */
  (*PeiServices)->PciCfg = &Ppis->PciCfg;
  Status = (*PeiServices)->InstallPpi (PeiServices, Ppis->Descriptors);
  DebugPutText ("platform: policy 00:1f.3 at i/o 0x");
  DebugPutHex (MACHINE_SMBUS_IO_BASE, 4);
  DebugPutText (", stall on the ACPI timer, PCI configuration over 0xcf8: ");
  DebugPutStatus (Status);
  DebugPutText ("\n");
  return Status;
}
