// Host implementations of the port I/O and IDT services-pointer seams.
#include "platform/host/HostPlatform.h"

#include "platform/PeiServicesTablePointer.h"
#include "platform/PortIo.h"

namespace {

// Null until a handler is attached, which both port functions check before each call. The pointer
// does not own its handler: the protected destructor rules out deleting through it, so the handler
// must outlive its attachment.
HostPortHandler* gPortHandler = nullptr;
EFI_PEI_SERVICES** gIdtPeiServices = nullptr;

}  // namespace

void HostAttachPortHandler(HostPortHandler* Handler) { gPortHandler = Handler; }
HostPortHandler* HostAttachedPortHandler() { return gPortHandler; }
void HostSetIdtPeiServices(EFI_PEI_SERVICES** PeiServices) { gIdtPeiServices = PeiServices; }

extern "C" UINT8 IoRead8(UINT16 Port) { return gPortHandler != nullptr ? gPortHandler->In8(Port) : 0xFF; }

extern "C" VOID IoWrite8(UINT16 Port, UINT8 Value) {
  if (gPortHandler != nullptr) {
    gPortHandler->Out8(Port, Value);
  }
}

extern "C" EFI_PEI_SERVICES** GetPeiServicesTablePointer(VOID) { return gIdtPeiServices; }
