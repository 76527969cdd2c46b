/* penumbrix-e2e-close WINDOW: asks an X11 window to close the way a window manager's close
 * button does, with a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The end-to-end
 * test runs under Xvfb without a window manager, so nothing else would send it.
 * Exit codes: 0 sent, 1 no display or the message could not be sent, 2 bad command line. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: penumbrix-e2e-close WINDOW (a decimal or 0x hexadecimal window id)\n");
    return 2;
  }
  char* end = NULL;
  const unsigned long window = strtoul(argv[1], &end, 0);
  if (end == argv[1] || *end != 0 || window == 0) {
    fprintf(stderr, "penumbrix-e2e-close: not a window id: %s\n", argv[1]);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "penumbrix-e2e-close: cannot open the display\n");
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof(event));
  event.xclient.type = ClientMessage;
  event.xclient.window = (Window)window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(display, (Window)window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  if (!sent) {
    fprintf(stderr, "penumbrix-e2e-close: could not send the close request\n");
    return 1;
  }
  return 0;
}
