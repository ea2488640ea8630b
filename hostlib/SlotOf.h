// Recovering an object from the table or PPI it handed out. A host-side
// foundation or double gives the module the address of a structure (a
// services table, a Stall PPI) that is the first member of a slot which
// also holds what the call needs (the owner, an id); a thunk gets that
// address back and finds the slot again. One helper does the cast for every
// such slot and checks, on each use, that the member named really is the
// slot's first.
#ifndef SMBUS_HOSTLIB_SLOT_OF_H_
#define SMBUS_HOSTLIB_SLOT_OF_H_

#include <cstdlib>
#include <type_traits>

namespace smbus {

// The slot whose member `first` is at `handed`. Slot must be standard
// layout, so that a pointer to its first member is a pointer to the slot.
template <class Slot, class Handed>
Slot& SlotOf(Handed* handed, Handed Slot::*first) {
  static_assert(std::is_standard_layout_v<Slot>, "a slot must be standard layout to be found from its first member");
  Slot& slot = *reinterpret_cast<Slot*>(handed);
  if (&(slot.*first) != handed) {
    std::abort();  // `first` is not the slot's first member
  }
  return slot;
}

}  // namespace smbus

#endif  // SMBUS_HOSTLIB_SLOT_OF_H_
