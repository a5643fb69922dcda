// Launch-to-stable-frame timer of scripts/bench startup, run on an X server
// with nothing else on it (Xvfb):
//
//   stable_frame SETTLE_MS TIMEOUT_MS PROGRAM [ARGS...]
//
// Grabs the whole root window once, starts PROGRAM in a new session, then
// grabs the root window every 50 ms and polls the process tree every 10 ms.
// The stable frame is the last one seen, once it has stayed the same and
// unlike the empty screen for SETTLE_MS; its time is the first grab that
// showed it (so up to 50 ms late, never early); a screen of one plain colour
// besides the empty screen's (a window that shows only its background) is
// never stable. Prints, in ms from the launch: each distinct frame as first
// grabbed ("frame T", or "frame T plain" for a screen of one plain colour:
// a window mapped in its background colour, before its page has painted),
// the first descendant process of each name ("process T NAME"), and
// "stable T"; exits 1
// on TIMEOUT_MS without a stable frame. PROGRAM's session is ended on exit.
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One shared-memory image of the root window, so a grab costs the server one
// copy and this process no socket traffic; a plain XGetImage without MIT-SHM.
static XImage* shm_image;
static XShmSegmentInfo shm_info;

static void open_grabber(Display* display, int width, int height) {
  if (!XShmQueryExtension(display)) return;
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  int depth = DefaultDepth(display, DefaultScreen(display));
  shm_image = XShmCreateImage(display, visual, depth, ZPixmap, NULL, &shm_info, width, height);
  if (!shm_image) return;
  shm_info.shmid = shmget(IPC_PRIVATE, (size_t)shm_image->bytes_per_line * height, IPC_CREAT | 0600);
  shm_info.shmaddr = shm_image->data = shmat(shm_info.shmid, NULL, 0);
  shm_info.readOnly = False;
  XShmAttach(display, &shm_info);
  XSync(display, False);
  shmctl(shm_info.shmid, IPC_RMID, NULL);
}

static uint64_t hash_image(const XImage* image) {
  uint64_t hash = 1469598103934665603ull;
  const uint64_t* words = (const uint64_t*)image->data;
  size_t count = (size_t)image->bytes_per_line * image->height / sizeof(uint64_t);
  for (size_t i = 0; i < count; ++i) hash = (hash ^ words[i]) * 1099511628211ull;
  return hash;
}

// Whether the image holds at most two pixel values: the screen's own and one
// plain colour (a window that has drawn nothing but its background).
static int is_plain(const XImage* image) {
  if (image->bits_per_pixel != 32) return 0;
  const uint32_t* pixels = (const uint32_t*)image->data;
  size_t count = (size_t)image->bytes_per_line * image->height / sizeof(uint32_t);
  uint32_t colours[2] = {pixels[0] & 0xFFFFFF, 0};
  int seen_colours = 1;
  for (size_t i = 1; i < count; ++i) {
    uint32_t p = pixels[i] & 0xFFFFFF;
    if (p == colours[0] || (seen_colours == 2 && p == colours[1])) continue;
    if (seen_colours == 2) return 0;
    colours[seen_colours++] = p;
  }
  return 1;
}

// The hash of the screen; `plain` tells whether it is blank (is_plain).
static uint64_t grab(Display* display, Window root, int width, int height, int* plain) {
  *plain = 0;
  if (shm_image) {
    if (!XShmGetImage(display, root, shm_image, 0, 0, AllPlanes)) return 0;
    *plain = is_plain(shm_image);
    return hash_image(shm_image);
  }
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) return 0;
  uint64_t hash = hash_image(image);
  *plain = is_plain(image);
  XDestroyImage(image);
  return hash;
}

#define MAX_NAMES 16
static char seen[MAX_NAMES][32];
static char own_name[32];
static int seen_count;

static int parent_of(int pid, char* comm, size_t comm_size) {
  char path[64], buffer[512];
  snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* file = fopen(path, "r");
  if (!file) return -1;
  size_t n = fread(buffer, 1, sizeof buffer - 1, file);
  fclose(file);
  buffer[n] = 0;
  char* open = strchr(buffer, '(');
  char* close = strrchr(buffer, ')');
  if (!open || !close) return -1;
  size_t length = (size_t)(close - open - 1);
  if (length >= comm_size) length = comm_size - 1;
  memcpy(comm, open + 1, length);
  comm[length] = 0;
  int ppid = -1;
  sscanf(close + 2, "%*c %d", &ppid);
  return ppid;
}

// Prints the first appearance of each process name among the descendants of root.
static void poll_tree(int root, double start) {
  enum { MAX_PIDS = 4096 };
  static int pids[MAX_PIDS], parents[MAX_PIDS];
  static char names[MAX_PIDS][32];
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return;
  struct dirent* entry;
  while ((entry = readdir(proc)) && count < MAX_PIDS) {
    int pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    int ppid = parent_of(pid, names[count], sizeof names[count]);
    if (ppid < 0) continue;
    pids[count] = pid;
    parents[count] = ppid;
    ++count;
  }
  closedir(proc);
  for (int i = 0; i < count; ++i) {
    int ancestor = parents[i], depth = 0, below = pids[i] == root;
    while (!below && ancestor > 1 && depth++ < 32) {
      if (ancestor == root) { below = 1; break; }
      int next = -1;
      for (int j = 0; j < count; ++j)
        if (pids[j] == ancestor) { next = parents[j]; break; }
      ancestor = next;
    }
    if (!below) continue;
    int known = strcmp(names[i], own_name) == 0;  // PROGRAM before its exec
    for (int k = 0; k < seen_count; ++k) known |= strcmp(seen[k], names[i]) == 0;
    if (known || seen_count == MAX_NAMES) continue;
    memcpy(seen[seen_count++], names[i], sizeof seen[0]);
    printf("process %.0f %s\n", now_ms() - start, names[i]);
  }
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: stable_frame SETTLE_MS TIMEOUT_MS PROGRAM [ARGS...]\n");
    return 2;
  }
  double settle = atof(argv[1]), timeout = atof(argv[2]);
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "stable_frame: no display\n");
    return 2;
  }
  Window root = DefaultRootWindow(display);
  int width = DisplayWidth(display, DefaultScreen(display)), height = DisplayHeight(display, DefaultScreen(display));
  open_grabber(display, width, height);
  parent_of(getpid(), own_name, sizeof own_name);
  int plain = 0;
  uint64_t empty = grab(display, root, width, height, &plain);

  double start = now_ms();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  uint64_t last = empty;
  double last_since = 0, next_grab = start, next_poll = start;
  int status = 1;
  for (;;) {
    double now = now_ms();
    if (now >= next_grab) {
      uint64_t frame = grab(display, root, width, height, &plain);
      double at = now - start;
      next_grab += 50;
      if (next_grab < now) next_grab = now + 50;
      if (frame != last) {
        last = frame;
        last_since = at;
        if (frame != empty) printf("frame %.0f%s\n", at, plain ? " plain" : "");
      } else if (frame != empty && !plain && at - last_since >= settle) {
        printf("stable %.0f\n", last_since);
        status = 0;
        break;
      }
    }
    if (now >= next_poll) {
      poll_tree(child, start);
      next_poll = now + 10;
    }
    fflush(stdout);
    if (now - start > timeout) break;
    if (waitpid(child, NULL, WNOHANG) == child) {
      fprintf(stderr, "stable_frame: %s ended\n", argv[3]);
      child = 0;
      break;
    }
    usleep(5000);
  }
  if (child > 0) {
    kill(-child, SIGTERM);
    for (int i = 0; i < 200 && waitpid(child, NULL, WNOHANG) == 0; ++i) usleep(50000);
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
  }
  if (shm_image) {
    XShmDetach(display, &shm_info);
    shm_image->data = NULL;
    XDestroyImage(shm_image);
    shmdt(shm_info.shmaddr);
  }
  XCloseDisplay(display);
  return status;
}
