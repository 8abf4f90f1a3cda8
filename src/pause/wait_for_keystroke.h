#pragma once

// Shows the prompt and blocks until one byte arrives on standard input, with
// line input, echo and control-key processing off, then puts the input mode
// back as it was.
void WaitForKeystroke(void);
