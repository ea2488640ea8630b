// Base types, status codes and the GUID layout of the UEFI PI environment the
// module lives in. Everything here is plain C-compatible data so that the same
// header serves the IA-32 firmware build, where no library headers exist, the
// 64-bit host build of the tests and the simulated platform, and C modules of a
// platform that include it (C99 and later, C++).
#ifndef SMBUS_EFI_TYPES_H_
#define SMBUS_EFI_TYPES_H_

// A firmware module is one image, linked alone: every symbol it declares is
// defined in it. Position-independent code (the freestanding X64 build)
// would otherwise reach the address of a symbol it does not see defined
// through a global offset table, which a PE image does not have; declared
// hidden, the symbol is addressed relative to RIP instead. This holds for
// the rest of each translation unit that includes this header, in a
// freestanding position-independent x86-64 build only.
#if defined(__x86_64__) && (defined(__pie__) || defined(__pic__)) && defined(__STDC_HOSTED__) && !__STDC_HOSTED__
#pragma GCC visibility push(hidden)
#endif

// A layout check at file scope: static_assert in C++, _Static_assert from C11
// on, and in C99, which has neither, an array whose size goes negative when
// the condition fails (redeclaring the same extern array is allowed).
#if defined(__cplusplus)
#define SMBUS_STATIC_ASSERT(Condition, Message) static_assert(Condition, Message)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SMBUS_STATIC_ASSERT(Condition, Message) _Static_assert(Condition, Message)
#else
#define SMBUS_STATIC_ASSERT(Condition, Message) extern char SmbusStaticAssertion[(Condition) ? 1 : -1]
#endif

// Declarations a C module and the C++ module share keep C linkage.
#if defined(__cplusplus)
#define SMBUS_EXTERN_C_BEGIN extern "C" {
#define SMBUS_EXTERN_C_END }
#else
#define SMBUS_EXTERN_C_BEGIN
#define SMBUS_EXTERN_C_END
#endif

// The null pointer, as C and C++ firmware code both spell it.
#if !defined(NULL)
#if defined(__cplusplus)
#define NULL nullptr
#else
#define NULL ((VOID*)0)
#endif
#endif

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned long long UINT64;
typedef signed char INT8;
typedef signed int INT32;
typedef __UINTPTR_TYPE__ UINTN;
typedef __INTPTR_TYPE__ INTN;
typedef UINT8 BOOLEAN;
typedef char CHAR8;
typedef void VOID;

#define TRUE ((BOOLEAN)1)
#define FALSE ((BOOLEAN)0)

SMBUS_STATIC_ASSERT(sizeof(UINT8) == 1 && sizeof(UINT16) == 2 && sizeof(UINT32) == 4 && sizeof(UINT64) == 8,
              "fixed-width types");
SMBUS_STATIC_ASSERT(sizeof(UINTN) == sizeof(VOID*), "UINTN is pointer sized");

// The platform calling convention, which every call between the PEI
// foundation and its modules uses. On IA-32 that is the standard C convention
// (arguments on the stack, caller cleans up); it is spelled out so that a
// build with a different default (-mrtd, regparm) cannot change the ABI that
// the PEI foundation and other modules call us with. On x86-64 it is the
// Microsoft x64 convention (the first four arguments in RCX, RDX, R8 and R9,
// 32 bytes of home space reserved by the caller), not the System V one a
// compiler for that target uses by default: a 64-bit PEI foundation calls its
// modules and their PPIs that way, and the host build's tests call the module
// through it too. (Elsewhere, a host build's own convention.)
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#elif defined(__x86_64__)
#define EFIAPI __attribute__((ms_abi))
#else
#define EFIAPI
#endif

// A status is as wide as a pointer, as the UEFI environment defines it: 32
// bits on IA-32, 64 on X64. An error has the top bit set, so an error is a
// negative value when the status is read as a signed INTN.
typedef UINTN EFI_STATUS;

#define EFI_ERROR_BIT ((EFI_STATUS)1 << (sizeof(EFI_STATUS) * 8 - 1))
#define EFI_ERROR(Status) (((INTN)(EFI_STATUS)(Status)) < 0)

#define EFI_SUCCESS ((EFI_STATUS)0)
#define EFI_INVALID_PARAMETER ((EFI_STATUS)(EFI_ERROR_BIT | 2u))
#define EFI_UNSUPPORTED ((EFI_STATUS)(EFI_ERROR_BIT | 3u))
#define EFI_BUFFER_TOO_SMALL ((EFI_STATUS)(EFI_ERROR_BIT | 5u))
#define EFI_DEVICE_ERROR ((EFI_STATUS)(EFI_ERROR_BIT | 7u))
#define EFI_OUT_OF_RESOURCES ((EFI_STATUS)(EFI_ERROR_BIT | 9u))
#define EFI_NOT_FOUND ((EFI_STATUS)(EFI_ERROR_BIT | 14u))
#define EFI_TIMEOUT ((EFI_STATUS)(EFI_ERROR_BIT | 18u))
#define EFI_CRC_ERROR ((EFI_STATUS)(EFI_ERROR_BIT | 27u))

// The standard 128-bit GUID layout: one 32-bit, two 16-bit fields, 8 bytes.
typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

SMBUS_STATIC_ASSERT(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
SMBUS_STATIC_ASSERT(__builtin_offsetof(EFI_GUID, Data4) == 8, "EFI_GUID layout");

// Compares two GUIDs field by field; no library call is involved, so the
// firmware build can use it as it stands.
static inline BOOLEAN CompareGuid(const EFI_GUID* A, const EFI_GUID* B) {
  if (A->Data1 != B->Data1 || A->Data2 != B->Data2 || A->Data3 != B->Data3) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < 8; Index++) {
    if (A->Data4[Index] != B->Data4[Index]) {
      return FALSE;
    }
  }
  return TRUE;
}

#endif  // SMBUS_EFI_TYPES_H_
