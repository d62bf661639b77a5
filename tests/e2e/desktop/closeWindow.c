/* Asks a process's top-level windows to close the way a window manager does when the user
 * presses a window's close button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, sent to
 * each window of the process (by its _NET_WM_PID) that takes part in that protocol.
 *
 *   close-window PID [--on-line]
 *
 * With --on-line the windows are found first and asked only once a line (or the end) arrives on
 * standard input, so that a test can close the window within a moment of something it saw.
 * Exits 0 once at least one window was asked, 1 when the process has no such window, 2 on a usage
 * or display error. The desktop suite has no window manager, so this stands in for the button. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int window_pid(Display* display, Window window, Atom pid_atom, unsigned long* pid) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = NULL;
  int found = 0;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
          Success &&
      data != NULL && type == XA_CARDINAL && format == 32 && count == 1) {
    *pid = *(unsigned long*)data;
    found = 1;
  }
  if (data != NULL) XFree(data);
  return found;
}

static int takes_delete(Display* display, Window window, Atom delete_atom) {
  Atom* protocols = NULL;
  int count = 0, takes = 0;
  if (XGetWMProtocols(display, window, &protocols, &count)) {
    for (int i = 0; i < count; i++)
      if (protocols[i] == delete_atom) takes = 1;
    XFree(protocols);
  }
  return takes;
}

int main(int argc, char** argv) {
  int on_line = argc == 3 && strcmp(argv[2], "--on-line") == 0;
  if (argc != 2 && !on_line) {
    fprintf(stderr, "usage: close-window PID [--on-line]\n");
    return 2;
  }
  char* end = NULL;
  unsigned long wanted = strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0') {
    fprintf(stderr, "close-window: not a process id: %s\n", argv[1]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "close-window: cannot open the display\n");
    return 2;
  }
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom protocols_atom = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root, parent, *children = NULL;
  unsigned int count = 0, found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; i++) {
      unsigned long pid = 0;
      if (!window_pid(display, children[i], pid_atom, &pid) || pid != wanted) continue;
      if (!takes_delete(display, children[i], delete_atom)) continue;
      children[found++] = children[i];
    }
  }
  if (on_line && found > 0) {
    printf("ready\n");
    fflush(stdout);
    char line[64];
    if (fgets(line, sizeof line, stdin) == NULL) {
      /* the end of input asks as well */
    }
  }
  for (unsigned int i = 0; i < found; i++) {
    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = children[i];
    event.xclient.message_type = protocols_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)delete_atom;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, children[i], False, NoEventMask, &event);
  }
  int asked = (int)found;
  if (children != NULL) XFree(children);
  XSync(display, False);
  XCloseDisplay(display);
  if (asked == 0) {
    fprintf(stderr, "close-window: process %lu has no window that takes WM_DELETE_WINDOW\n", wanted);
    return 1;
  }
  return 0;
}
