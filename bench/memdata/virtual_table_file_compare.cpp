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
#include <vector>

#include "memdata/virtual_table.h"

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

void Fill(TVirtualTable& t, int rows) {
  std::vector<std::string> names;
  for (int i = 0; i < 1024; ++i) names.push_back("Customer " + std::to_string(static_cast<long long>(i) * 7919 % 100000));
  t.AddField("Id", ftInteger);
  t.AddField("Name", ftString, 20);
  t.AddField("Qty", ftSmallint);
  t.AddField("Price", ftFloat);
  t.AddField("Amount", ftCurrency);
  t.AddField("Created", ftDateTime);
  t.AddField("Active", ftBoolean);
  t.AddField("Code", ftString, 8);
  t.AddField("Big", ftLargeint);
  t.AddField("Note", ftString, 40);
  t.Open();
  TField& id = t.FieldByName("Id");
  TField& name = t.FieldByName("Name");
  TField& qty = t.FieldByName("Qty");
  TField& price = t.FieldByName("Price");
  TField& amount = t.FieldByName("Amount");
  TField& created = t.FieldByName("Created");
  TField& active = t.FieldByName("Active");
  TField& code = t.FieldByName("Code");
  TField& big = t.FieldByName("Big");
  TField& note = t.FieldByName("Note");
  t.DisableControls();
  for (int i = 0; i < rows; ++i) {
    const std::string& n = names[static_cast<std::size_t>(i) & 1023];
    t.Append();
    id.SetAsInteger(i);
    name.SetAsString(n);
    qty.SetAsInteger(i % 1000);
    price.SetAsFloat(i * 0.25);
    amount.SetAsCurrency(Currency::FromScaled(static_cast<std::int64_t>(i) * 125));
    created.SetAsDateTime(45000.0 + i / 86400.0);
    active.SetAsBoolean((i & 1) != 0);
    code.SetAsString(n.substr(0, 8));
    big.SetAsLargeInt(static_cast<std::int64_t>(i) << 20);
    if (i % 4 != 0) note.SetAsString(n);
    t.Post();
  }
  t.EnableControls();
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
  Fill(table, rows);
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
