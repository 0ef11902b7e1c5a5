/* Captures one X window again and again for a while and prints, per capture, the time since
 * the start (ms) and the spread of grey levels (max - min, 0-255) over the whole window and over
 * its top strip (the title bar): a blank frame has a spread near 0. The window tests start it
 * right before a click and read its lines.
 *
 *   frame_sampler WINDOW-ID MILLISECONDS [STRIP-TOP STRIP-HEIGHT [BLANK-FILE]]
 *
 * With BLANK-FILE, the first capture whose spread (either) is under 12 is written there as a PPM.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void write_ppm(XImage *image, const char *path) {
  FILE *out = fopen(path, "wb");
  if (!out) return;
  fprintf(out, "P6\n%d %d\n255\n", image->width, image->height);
  for (int y = 0; y < image->height; y++) {
    for (int x = 0; x < image->width; x++) {
      unsigned long p = XGetPixel(image, x, y);
      unsigned char rgb[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
      fwrite(rgb, 1, 3, out);
    }
  }
  fclose(out);
}

static int grey(XImage *image, int x, int y) {
  unsigned long p = XGetPixel(image, x, y);
  int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return (r * 299 + g * 587 + b * 114) / 1000;
}

/* The spread of grey levels over a region, sampled every `step` pixels. */
static int spread(XImage *image, int x0, int y0, int w, int h, int step) {
  int lo = 255, hi = 0;
  for (int y = y0; y < y0 + h && y < image->height; y += step) {
    for (int x = x0; x < x0 + w && x < image->width; x += step) {
      int v = grey(image, x, y);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  }
  return hi < lo ? 0 : hi - lo;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: frame_sampler WINDOW-ID MILLISECONDS [STRIP-TOP STRIP-HEIGHT]\n");
    return 2;
  }
  Window window = (Window)strtoul(argv[1], NULL, 0);
  double span = atof(argv[2]);
  int strip_top = argc > 4 ? atoi(argv[3]) : 4;
  int strip_height = argc > 4 ? atoi(argv[4]) : 40;
  const char *blank_file = argc > 5 ? argv[5] : NULL;
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "frame_sampler: no display\n");
    return 1;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) {
    fprintf(stderr, "frame_sampler: no window %s\n", argv[1]);
    return 1;
  }
  printf("ready\n");
  fflush(stdout);
  double start = now_ms();
  while (now_ms() - start < span) {
    XImage *image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    double at = now_ms() - start;
    if (!image) continue;
    int all = spread(image, 0, 0, image->width, image->height, 4);
    int strip = spread(image, 0, strip_top, image->width, strip_height, 1);
    printf("%.0f %d %d\n", at, all, strip);
    if (blank_file && (all < 12 || strip < 12)) {
      write_ppm(image, blank_file);
      blank_file = NULL;
    }
    fflush(stdout);
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return 0;
}
