// Console input modes on a terminal: the query, and the two modes the
// launcher sets, which begin and end its pause.
#include <errno.h>
#include <termios.h>

#include "layer.h"
#include "platform.h"

static DWORD ModeOf(const struct termios& settings) {
  DWORD mode = 0;
  if (settings.c_lflag & ISIG) {
    mode |= ENABLE_PROCESSED_INPUT;
  }
  if (settings.c_lflag & ICANON) {
    mode |= ENABLE_LINE_INPUT;
  }
  if (settings.c_lflag & ECHO) {
    mode |= ENABLE_ECHO_INPUT;
  }
  return mode;
}

// Fails and changes nothing where the handle is no terminal, or another
// session's. The settings are read only from the foreground.
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || lpMode == nullptr || !TarryOurTerminal(fd)) {
    return FALSE;
  }
  TarryComeToForeground(fd);
  if (!TarryReadSettings(fd, &settings)) {
    return FALSE;
  }
  *lpMode = ModeOf(settings);
  TarryNoteQueried(fd, *lpMode);
  return TRUE;
}

// The launcher sets two modes: 0 for its pause, then the mode it saved,
// which hands back the settings GetConsoleMode found. Other modes are
// refused.
BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || !TarryReadSettings(fd, &settings)) {
    return FALSE;
  }
  bool guarded = TarryQueried(fd);
  // Checked before mode 0: a terminal that already stood at mode 0 (a child
  // left it raw, perhaps with reads that wait for nothing) still gets the
  // pause's settings first, and the same 0 then ends the pause.
  if (guarded && TarryPausing() && dwMode == TarryReportedMode()) {
    return TarryEndPause() == 0 ? TRUE : FALSE;
  }
  if (dwMode != 0) {
    errno = EINVAL;
    return FALSE;
  }
  int rc;
  if (guarded) {
    rc = TarryPausing() ? TarryApply() : TarryBeginPause(fd);
  } else {
    rc = TarrySetUnguarded(fd, settings);
  }
  return rc == 0 ? TRUE : FALSE;
}
