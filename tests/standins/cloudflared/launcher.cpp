// The stand-in cloudflared as an executable file: runs cloudflared.py with
// python3, passing its arguments on. Tests serve this file (padded to a
// realistic size) as the cloudflared download.
#include <unistd.h>

#include <vector>

int main(int argc, char** argv) {
  std::vector<char*> args{const_cast<char*>("python3"), const_cast<char*>(VELTO_CLOUDFLARED_SCRIPT)};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("python3", args.data());
  return 127;
}
