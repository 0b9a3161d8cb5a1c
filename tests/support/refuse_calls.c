// Runs a program with the kernel's newer file calls refused, as an older kernel
// or a container's filter refuses them, so that the roads taken without them
// run on any kernel: fchmodat2 and the calls on extended attributes that take
// a folder and a name (setxattrat, getxattrat, listxattrat, removexattrat)
// answer ENOSYS, or EPERM, through a seccomp filter that the program and its
// children inherit; with --openat2, openat2 answers so too (kernels before
// 5.6, and filters that know none of the newer calls).
//   refuse_calls ENOSYS|EPERM [--openat2] PROGRAM [ARGUMENTS...]
// The program finds the answer chosen in QEL_REFUSED_CALLS ("ENOSYS", or
// "EPERM openat2" and the like).
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#elif defined(__riscv) && __riscv_xlen == 64
#define NATIVE_ARCH AUDIT_ARCH_RISCV64
#endif

// The calls' numbers, alike on these systems.
enum { kOpenat2 = 437, kFchmodat2 = 452, kSetxattrat = 463, kRemovexattrat = 466 };

int main(int argc, char** argv) {
  int first = 2;
  int openat2 = argc > 2 && strcmp(argv[2], "--openat2") == 0;
  if (openat2) ++first;
  if (argc <= first || (strcmp(argv[1], "ENOSYS") != 0 && strcmp(argv[1], "EPERM") != 0)) {
    fprintf(stderr, "usage: %s ENOSYS|EPERM [--openat2] PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
#ifndef NATIVE_ARCH
  fprintf(stderr, "%s: the calls' numbers are not known on this system\n", argv[0]);
  return 2;
#else
  unsigned answer = SECCOMP_RET_ERRNO | (strcmp(argv[1], "ENOSYS") == 0 ? ENOSYS : EPERM);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kFchmodat2, 4, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, openat2 ? kOpenat2 : kFchmodat2, 3, 0),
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
  char refused[32];
  snprintf(refused, sizeof refused, "%s%s", argv[1], openat2 ? " openat2" : "");
  if (setenv("QEL_REFUSED_CALLS", refused, 1) != 0) {
    perror("refuse_calls");
    return 2;
  }
  execvp(argv[first], argv + first);
  perror("refuse_calls: the program cannot be run");
  return 2;
#endif
}
