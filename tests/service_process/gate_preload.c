/* Preloaded into an installed program: before that program's own code runs, asks the service at
   $VELTRIN_GATE_SOCK for its status over a raw connection, prints the answer and exits. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

__attribute__((constructor)) static void ask(void) {
  const char* path = getenv("VELTRIN_GATE_SOCK");
  if (!path) return;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  strncpy(sa.sun_path, path, sizeof sa.sun_path - 1);
  if (fd < 0 || connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
    printf("preload: cannot connect\n");
    _exit(3);
  }
  static const char body[] = "{\"v\":1,\"cmd\":\"status\"}";
  uint32_t n = (uint32_t)(sizeof body - 1);
  unsigned char frame[4 + sizeof body];
  frame[0] = (unsigned char)(n >> 24), frame[1] = (unsigned char)(n >> 16);
  frame[2] = (unsigned char)(n >> 8), frame[3] = (unsigned char)n;
  memcpy(frame + 4, body, n);
  /* A refused caller is answered before the service reads anything: the write may find the
     connection closed, the answer is there to read all the same. */
  (void)send(fd, frame, 4 + n, MSG_NOSIGNAL);
  char answer[4096];
  size_t got = 0;
  ssize_t r;
  while (got < sizeof answer - 1 && (r = read(fd, answer + got, sizeof answer - 1 - got)) > 0) got += (size_t)r;
  answer[got] = 0;
  printf("preload: %s\n", got > 4 ? answer + 4 : "(no answer)");
  fflush(stdout);
  _exit(0);
}
