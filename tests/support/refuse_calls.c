// Runs a program with the kernel's newer file calls refused, as an older kernel
// or a container's filter refuses them, so that the roads taken without them
// run on any kernel: fchmodat2 and the calls on extended attributes that take
// a folder and a name (setxattrat, getxattrat, listxattrat, removexattrat)
// answer ENOSYS, or EPERM, through a seccomp filter that the program and its
// children inherit; with --openat2, openat2 and open_tree answer so too
// (kernels before 5.6 and 5.2, and filters that know none of the newer calls,
// or keep open_tree to those who may mount), and with --statx statx
// does (kernels before 4.11, and filters older than the call, as some
// container runtimes' were).
//   refuse_calls ENOSYS|EPERM [--openat2] [--statx] [--as-nobody] PROGRAM [ARGUMENTS...]
// The program finds the answer chosen in QEL_REFUSED_CALLS ("ENOSYS", or
// "EPERM openat2 statx" and the like).
//
// With --as-nobody the program runs as a user who owns nothing here (uid and
// gid 65534, no other groups, no capabilities) and without /proc, as in a
// container that hides it: in a mount namespace of its own, with an empty
// tmpfs over /proc. That takes root; where it cannot be had (another user, no
// namespaces), it says so and exits 77, which CTest reports as skipped. The
// folders that lead to the program, its libraries (QEL_MODULE) and the working
// folder are made passable for that user within the namespace, wherever the
// tree lies (a clone in /root, in a folder of mode 0700); the program finds its
// libraries through LD_LIBRARY_PATH, as $ORIGIN needs /proc; and TMPDIR is a
// folder of its own in the caller's TMPDIR (/tmp by default), removed at the
// end.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <libgen.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__riscv) && __riscv_xlen == 64
#define NATIVE_ARCH AUDIT_ARCH_RISCV64
#endif

// The calls' numbers, alike on these systems (statx's is each system's own).
enum { kOpenTree = 428, kOpenat2 = 437, kFchmodat2 = 452, kSetxattrat = 463, kRemovexattrat = 466, kStatx = SYS_statx };

// The user who owns nothing.
enum { kNobody = 65534 };

static int skip(const char* what) {
  fprintf(stderr, "refuse_calls: skipped, as another user without /proc: %s (%s)\n", what, strerror(errno));
  return 77;
}

static int fail(const char* what) {
  fprintf(stderr, "refuse_calls: %s: %s\n", what, strerror(errno));
  return 2;
}

// Whether the user who owns nothing may search the folder, or read (and run)
// the file, that `st` describes.
static int passable(const struct stat* st, mode_t owner_bits) {
  mode_t bits = st->st_uid == kNobody   ? owner_bits
                : st->st_gid == kNobody ? owner_bits >> 3
                                        : owner_bits >> 6;
  return (st->st_mode & bits) == bits;
}

// Where the folders laid over are kept, within the tmpfs over /proc.
static int kept = 0;

// Lays a tmpfs over the folder `dir`, which that user may not search, and
// puts its entries back in it, each the entry itself (a bind mount): the
// folder is then passable and holds what it held. 0, or -1 (errno set).
static int open_up(const char* dir) {
  char keep[64];
  snprintf(keep, sizeof keep, "/proc/kept%d", kept++);
  if (mkdir(keep, 0700) != 0 || mount(dir, keep, NULL, MS_BIND | MS_REC, NULL) != 0) return -1;
  if (mount("none", dir, "tmpfs", 0, "mode=0755") != 0) return -1;
  DIR* d = opendir(keep);
  if (!d) return -1;
  int rc = 0;
  for (struct dirent* e; rc == 0 && (e = readdir(d));) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    char from[PATH_MAX], to[PATH_MAX];
    snprintf(from, sizeof from, "%s/%s", keep, e->d_name);
    snprintf(to, sizeof to, "%s/%s", dir, e->d_name);
    struct stat st;
    if (lstat(from, &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) {
      char target[PATH_MAX];
      ssize_t n = readlink(from, target, sizeof target - 1);
      if (n < 0) continue;
      target[n] = '\0';
      rc = symlink(target, to);
      continue;
    }
    int made = S_ISDIR(st.st_mode) ? mkdir(to, 0755) : close(open(to, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (made != 0 || mount(from, to, NULL, MS_BIND | MS_REC, NULL) != 0) rc = -1;
  }
  closedir(d);
  return rc;
}

// Makes every folder on the way to `path` (a folder) passable for that user.
// 0, or -1 (errno set).
static int make_passable(const char* path) {
  char resolved[PATH_MAX];
  if (!realpath(path, resolved)) return -1;
  size_t len = strlen(resolved);
  resolved[len++] = '/';
  resolved[len] = '\0';
  for (char* slash = strchr(resolved + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    struct stat st;
    int rc = stat(resolved, &st);
    if (rc == 0 && !passable(&st, S_IXUSR)) rc = open_up(resolved);
    *slash = '/';
    if (rc != 0) return -1;
  }
  return 0;
}

static int remove_entry(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)st;
  (void)type;
  (void)ftw;
  remove(path);
  return 0;
}

// Prepares the program's world as described above, in the child that then
// runs it. 0, 77 (skipped) or 2.
static int become_nobody(const char* program, const char* scratch) {
  if (unshare(CLONE_NEWNS) != 0) return skip("no mount namespace of its own");
  // Private first, so that nothing done here reaches a mount outside.
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
      mount("none", "/proc", "tmpfs", 0, "mode=0755") != 0)
    return skip("/proc cannot be hidden");
  char cwd[PATH_MAX], dir[PATH_MAX], module[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return fail("the working folder");
  snprintf(dir, sizeof dir, "%s", program);
  const char* program_dir = dirname(dir);
  const char* module_path = getenv("QEL_MODULE");
  const char* module_dir = NULL;
  if (module_path) {
    snprintf(module, sizeof module, "%s", module_path);
    module_dir = dirname(module);
  }
  if (make_passable(program_dir) != 0 || make_passable(cwd) != 0 || make_passable(scratch) != 0 ||
      (module_dir && make_passable(module_dir) != 0))
    return fail("the build cannot be made passable");
  struct stat st;
  if (stat(program, &st) != 0 || !passable(&st, S_IRUSR | S_IXUSR) ||
      (module_path && (stat(module_path, &st) != 0 || !passable(&st, S_IRUSR)))) {
    errno = EACCES;
    return skip("the build may not be read by another user");
  }
  char libraries[2 * PATH_MAX];
  const char* before = getenv("LD_LIBRARY_PATH");
  snprintf(libraries, sizeof libraries, "%s%s%s", program_dir, before && *before ? ":" : "",
           before ? before : "");
  if (setenv("LD_LIBRARY_PATH", libraries, 1) != 0 || setenv("TMPDIR", scratch, 1) != 0)
    return fail("the environment");
  if (setgroups(0, NULL) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return fail("another user");
  if (chdir(cwd) != 0) return fail("the working folder");
  return 0;
}

int main(int argc, char** argv) {
  int first = 2, openat2 = 0, statx = 0, as_nobody = 0;
  for (; first < argc; ++first) {
    if (strcmp(argv[first], "--openat2") == 0)
      openat2 = 1;
    else if (strcmp(argv[first], "--statx") == 0)
      statx = 1;
    else if (strcmp(argv[first], "--as-nobody") == 0)
      as_nobody = 1;
    else
      break;
  }
  if (argc <= first || (strcmp(argv[1], "ENOSYS") != 0 && strcmp(argv[1], "EPERM") != 0)) {
    fprintf(stderr, "usage: %s ENOSYS|EPERM [--openat2] [--statx] [--as-nobody] PROGRAM [ARGUMENTS...]\n",
            argv[0]);
    return 2;
  }
#ifndef NATIVE_ARCH
  fprintf(stderr, "%s: the calls' numbers are not known on this system\n", argv[0]);
  return 2;
#else
  if (as_nobody) {
    if (geteuid() != 0) {
      errno = EPERM;
      return skip("not run as root");
    }
    // The program's own temporary folder, made and removed out here, where the
    // caller's TMPDIR is the one it names.
    const char* tmp = getenv("TMPDIR");
    char scratch[PATH_MAX];
    snprintf(scratch, sizeof scratch, "%s/qel-nobody-XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (!mkdtemp(scratch) || chown(scratch, kNobody, kNobody) != 0) return fail("a temporary folder");
    fflush(NULL);
    pid_t child = fork();
    if (child < 0) return fail("fork");
    if (child > 0) {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      nftw(scratch, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int rc = become_nobody(argv[first], scratch);
    if (rc != 0) _exit(rc);
  }
  unsigned answer = SECCOMP_RET_ERRNO | (strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFchmodat2, 6, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, openat2 ? kOpenat2 : kFchmodat2, 5, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, openat2 ? kOpenTree : kFchmodat2, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, statx ? kStatx : kFchmodat2, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, kSetxattrat, 0, 1),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kRemovexattrat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, answer),
  };
  struct sock_fprog program = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) {
    perror("refuse_calls: the filter cannot be set");
    return 2;
  }
  char refused[48];
  snprintf(refused, sizeof refused, "%s%s%s%s", argv[1], openat2 ? " openat2" : "", statx ? " statx" : "",
           as_nobody ? " nobody" : "");
  if (setenv("QEL_REFUSED_CALLS", refused, 1) != 0) {
    perror("refuse_calls");
    return 2;
  }
  execvp(argv[first], argv + first);
  perror("refuse_calls: the program cannot be run");
  return 2;
#endif
}
