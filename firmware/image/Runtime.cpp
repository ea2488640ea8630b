// The four memory routines a freestanding compiler may call on its own for
// block copies and clears. They are written as string instructions so that
// the compiler cannot turn their loops back into calls to themselves.
#include "EfiTypes.h"

extern "C" {

VOID* memcpy(VOID* Destination, const VOID* Source, UINTN Count) {
  VOID* Result = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Count) : : "memory");
  return Result;
}

VOID* memmove(VOID* Destination, const VOID* Source, UINTN Count) {
  UINT8* To = (UINT8*)Destination;
  const UINT8* From = (const UINT8*)Source;
  if (To <= From || To >= From + Count) {
    return memcpy(Destination, Source, Count);
  }
  // Overlapping with the destination above: copy backwards.
  To += Count - 1;
  From += Count - 1;
  __asm__ __volatile__("std; rep movsb; cld" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
  return Destination;
}

VOID* memset(VOID* Destination, int Value, UINTN Count) {
  VOID* Result = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
  return Result;
}

int memcmp(const VOID* Left, const VOID* Right, UINTN Count) {
  const UINT8* A = (const UINT8*)Left;
  const UINT8* B = (const UINT8*)Right;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (A[Index] != B[Index]) {
      return A[Index] < B[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
