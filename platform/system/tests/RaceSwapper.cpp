// Swaps two names for ever (until killed), as another user racing a privileged operation would: a folder of
// theirs and a link of theirs trade places as fast as the system allows.
//   tw_test_race_swapper <path a> <path b>
// Exits 1 when the first swap fails (no right to swap), so that the test can tell.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    if (::syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0) {
        std::fprintf(stderr, "cannot swap: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("swapping\n");
    std::fflush(stdout);
    for (;;)
        ::syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE);
}
