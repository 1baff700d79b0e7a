// The virtual table's files on 1,000,000 rows of the ten-column mixed schema
// (the one of data_set_compare.cpp), the same steps as
// virtual_table_file_compare.pas does with TBufDataset: save in the binary
// format, load it back, write the XML rowset file, load that back. Prints per
// step the process CPU and wall time, the file size and rows.
// Usage: vorn_memdata_virtual_table_file_compare [rows] [directory]

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "memdata/virtual_table.h"
#include "mixed_rows.h"

namespace vorn {
namespace {

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double WallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Clock {
  double cpu = CpuMs(), wall = WallMs();
  void Print(const char* name) const {
    std::printf("%s_ms=%.1f\n%s_cpu_ms=%.1f\n", name, WallMs() - wall, name, CpuMs() - cpu);
  }
};

long FileSize(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size;
}

void FillTable(TVirtualTable& t, int rows) {
  Define(t);
  t.Open();
  Fill(t, rows, MixedRowNames());
}

}  // namespace
}  // namespace vorn

int main(int argc, char** argv) {
  using namespace vorn;
  const int rows = argc > 1 ? std::stoi(argv[1]) : 1000000;
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const std::string binary = dir + "/vorn_vt_bench.vtd", xml = dir + "/vorn_vt_bench.xml";
  std::printf("rows=%d\n", rows);
  TVirtualTable table;
  FillTable(table, rows);
  {
    Clock c;
    table.SaveToFile(binary);
    c.Print("save_binary");
  }
  std::printf("binary_bytes=%ld\n", FileSize(binary));
  {
    TVirtualTable loaded;
    Clock c;
    loaded.LoadFromFile(binary);
    c.Print("load_binary");
    if (loaded.RecordCount() != rows && (loaded.Open(), loaded.RecordCount() != rows)) return 1;
  }
  {
    Clock c;
    table.SaveToXML(xml);
    c.Print("save_xml");
  }
  std::printf("xml_bytes=%ld\n", FileSize(xml));
  {
    TVirtualTable loaded;
    Clock c;
    loaded.LoadFromFile(xml);
    c.Print("load_xml");
    loaded.Open();
    if (loaded.RecordCount() != rows) return 1;
  }
  std::remove(binary.c_str());
  std::remove(xml.c_str());
  return 0;
}
