// A program that imports a DLL the launcher must never need (ws2_32), to
// prove that the PE check rejects it.
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>

int main() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : 1;
}
