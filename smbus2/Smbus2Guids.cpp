// The adapter's definition of the SMBus2 PPI's GUID, from the initializer of
// the public header.
#include "Smbus2Ppi.h"

const EFI_GUID EFI_PEI_SMBUS2_PPI_GUID = EFI_PEI_SMBUS2_PPI_GUID_VALUE;
