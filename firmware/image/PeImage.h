// Loading of the module's PE32 or TE image the way a PEI foundation shadows a
// module: the sections are placed at their relative addresses in a buffer,
// the base relocations are applied for the buffer's address, and the entry
// point is found from the headers. Every offset and size read from
// the file is checked against the file and the buffer.
#ifndef SMBUS_FIRMWARE_IMAGE_PE_IMAGE_H_
#define SMBUS_FIRMWARE_IMAGE_PE_IMAGE_H_

#include "PeiServices.h"

struct LOADED_PE_IMAGE {
  UINT8* Base;
  UINT32 SizeOfImage;
  UINT32 LinkedBase;
  UINT32 RelocationCount;
  EFI_PEIM_ENTRY_POINT2 Entry;
};

// Takes a PE32 image or, when the file starts with the TE signature, a terse
// image. Returns 0 on success, else a short reason. Only IA-32 images of the EFI
// boot-service driver subsystem with HIGHLOW (or padding) relocations are
// accepted.
const char* LoadPeImage(const UINT8* File, UINT32 FileSize, UINT8* Buffer, UINT32 BufferSize,
                        LOADED_PE_IMAGE* Image);

#endif  // SMBUS_FIRMWARE_IMAGE_PE_IMAGE_H_
