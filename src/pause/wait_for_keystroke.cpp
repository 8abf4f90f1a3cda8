#include "wait_for_keystroke.h"

#include "platform.h"

static const CHAR kPrompt[] = "Press the any key...\n";

void WaitForKeystroke(void) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD count = 0;
  WriteFile(output, kPrompt, (DWORD)lstrlenA(kPrompt), &count, nullptr);

  // Set before the query: when input is no console the query fails, and the
  // restore below must then still pass a defined value.
  DWORD savedMode = 0;
  GetConsoleMode(input, &savedMode);
  SetConsoleMode(input, 0);
  CHAR key = 0;
  ReadFile(input, &key, 1, &count, nullptr);
  SetConsoleMode(input, savedMode);
}
