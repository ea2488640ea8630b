// Definitions of the adapter's GUIDs, in the standard EFI_GUID layout.
#include "Smbus2Ppi.h"

const EFI_GUID EFI_PEI_SMBUS2_PPI_GUID = EFI_PEI_SMBUS2_PPI_GUID_VALUE;
const EFI_GUID SMBUS_PEIM_FILE_GUID = SMBUS_PEIM_FILE_GUID_VALUE;
