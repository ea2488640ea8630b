// The host world's side of the platform seams. Tests and the simulated
// platform attach a port handler that receives every byte access the module
// makes, and set the services pointer that the module would find below the
// IDT on IA-32. Both are process-wide, as the CPU's ports and IDT are.
#ifndef SMBUS_PLATFORM_HOST_HOST_PLATFORM_H_
#define SMBUS_PLATFORM_HOST_HOST_PLATFORM_H_

#include "PeiServices.h"

class HostPortHandler {
 public:
  virtual UINT8 In8(UINT16 Port) = 0;
  virtual void Out8(UINT16 Port, UINT8 Value) = 0;

 protected:
  ~HostPortHandler() = default;
};

// Routes the module's port accesses to Handler; nullptr detaches, after which
// reads return 0xFF and writes go nowhere, as on an empty bus.
void HostAttachPortHandler(HostPortHandler* Handler);
HostPortHandler* HostAttachedPortHandler();

// The services pointer that GetPeiServicesTablePointer returns.
void HostSetIdtPeiServices(EFI_PEI_SERVICES** PeiServices);

// Attaches a handler for the life of a scope and restores the previous one.
class ScopedPortHandler {
 public:
  explicit ScopedPortHandler(HostPortHandler* Handler) : previous_(HostAttachedPortHandler()) {
    HostAttachPortHandler(Handler);
  }
  ~ScopedPortHandler() { HostAttachPortHandler(previous_); }
  ScopedPortHandler(const ScopedPortHandler&) = delete;
  ScopedPortHandler& operator=(const ScopedPortHandler&) = delete;

 private:
  HostPortHandler* previous_;
};

#endif  // SMBUS_PLATFORM_HOST_HOST_PLATFORM_H_
