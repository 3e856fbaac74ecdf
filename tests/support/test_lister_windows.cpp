// Stands as COMSPEC in the Windows runs: writes its arguments, one a line,
// to LISTER.ARG in the current directory, and copies LISTING.IN (when there
// is one) to TempTrak.Dat, as "dir" would have written it.

#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  std::ofstream args("LISTER.ARG", std::ios::binary);
  for (int i = 1; i < argc; ++i) args << argv[i] << "\n";
  std::ifstream in("LISTING.IN", std::ios::binary);
  if (!in) return 0;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::ofstream("TempTrak.Dat", std::ios::binary) << bytes.str();
  return 0;
}
