/* The README's consumer example. */
#ifndef SMBUS_COMPANIONS_README_EXAMPLE_H_
#define SMBUS_COMPANIONS_README_EXAMPLE_H_

#include "PeiServices.h"

/* EFI_SUCCESS with *Value the byte at 0x50:0x12, or the status of the
   failed LocatePpi or Execute (then *Value is untouched). */
EFI_STATUS ReadByteExample (EFI_PEI_SERVICES **PeiServices, UINT8 *Value);

#endif
