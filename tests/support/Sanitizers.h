// Whether the test is built with AddressSanitizer (GCC and clang spell the
// question differently): a test that shows poisoned memory caught checks
// for the report under the sanitizer and for the pattern otherwise.
#ifndef SMBUS_TESTS_SUPPORT_SANITIZERS_H_
#define SMBUS_TESTS_SUPPORT_SANITIZERS_H_

namespace smbus::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace smbus::test

#endif  // SMBUS_TESTS_SUPPORT_SANITIZERS_H_
