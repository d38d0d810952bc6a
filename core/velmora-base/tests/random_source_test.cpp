// Random bytes and identifiers where the kernel's random call is refused (an old kernel, a
// sandbox): a child process runs under a system-call filter that refuses it.

#include <velmora/base/ids/random.h>
#include <velmora/base/ids/uuid.h>
#include <velmora/testing/bounded_child.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <string>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

using namespace std::chrono_literals;

namespace {

#if defined(__x86_64__)
// Refuses the random call with `random_errno`, and opening files too when `refuse_open`.
bool refuse_random_source(int random_errno, bool refuse_open)
{
    // The two numbers of a jump are the instructions to skip when it matches and when it does not.
    // The architecture is checked first because call numbers differ between architectures. A
    // getrandom call falls through to the refusal; any other skips it and is compared with openat,
    // which gets EACCES or is allowed according to refuse_open.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(random_errno)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse_open ? SECCOMP_RET_ERRNO | EACCES : SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
    // Without privileges the kernel accepts a filter only after no-new-privileges is set, so the
    // order matters. It copies the program, so the local array need not outlive the call.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}
#endif

}

TEST(RandomSource, ACallRefusedByTheKernelOrASandboxIsReplacedByTheRandomDevice)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#else
    for (int refused : { ENOSYS, EPERM }) {
        // A filter cannot be taken off again, so each errno gets a child of its own. The child
        // answers with empty text on success and otherwise names the step that failed.
        auto const outcome = velmora::testing::run_in_child([refused]() -> std::string {
            if (!refuse_random_source(refused, false))
                return "no filter";
            std::array<unsigned char, 64> bytes {};
            if (!velmora::base::random_bytes(bytes))
                return "no random bytes";
            // 64 random bytes are practically never all zero, so this catches a success reported
            // without writing.
            if (bytes == std::array<unsigned char, 64> {})
                return "the bytes were not filled";
            auto const first = velmora::base::random_uuid_v4();
            if (first.size() != 36 || first == velmora::base::random_uuid_v4())
                return "identifiers: " + first;
            return {};
        }, 10s);
        EXPECT_EQ(outcome, "") << "errno " << refused;
    }
#endif
}

TEST(RandomSource, AnIdentifierWithNoSourceLeftEndsTheProcessInsteadOfWaitingForEver)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the filter is written for x86-64";
#else
    auto const outcome = velmora::testing::run_in_child([]() -> std::string {
        // Refusing openat as well takes away the random device that the test above falls back on.
        if (!refuse_random_source(ENOSYS, true))
            return "no filter";
        std::array<unsigned char, 16> bytes {};
        if (velmora::base::random_bytes(bytes))
            return "random bytes with no source";
        return "made " + velmora::base::random_uuid_v4();
    }, 10s);
    // Searching backwards from position 0 makes this a prefix test, so text after the signal
    // number does not matter. An identifier made after all would give "made …" and fail.
    EXPECT_EQ(outcome.rfind("killed by signal " + std::to_string(SIGABRT), 0), 0u) << outcome;
#endif
}
