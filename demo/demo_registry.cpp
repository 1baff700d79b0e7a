#include "demo/demo_registry.h"

#include <algorithm>

#include "foundation/base/exception.h"

namespace vorn::demo {
namespace {

void Collect(TDemoNode* node, std::vector<TDemoNode*>& out) {
  out.push_back(node);
  for (auto& child : node->Children) Collect(child.get(), out);
}

const char* const kPageHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n"
    "<html><head><title>VORN Demo</title>\r\n"
    "<style type=\"text/css\">\r\n"
    "body { font-family: Tahoma, Verdana, sans-serif; font-size: 9pt; margin: 8px; }\r\n"
    "h3 { color: #1a6b1a; }\r\n"
    "a { color: #0b4f9e; text-decoration: none; } a:hover { text-decoration: underline; }\r\n"
    "table.xmldoctable { border-collapse: collapse; width: 100%; }\r\n"
    "table.xmldoctable th { background: #dfe8df; text-align: left; padding: 3px; }\r\n"
    "td.xmldoctable { padding: 3px; border-bottom: 1px solid #d0d0d0; }\r\n"
    "table.filtereditemlisttable { border-collapse: collapse; }\r\n"
    "</style></head><body>\r\n";

std::string Row(const std::string& target, const std::string& name, const std::string& description) {
  return "<tr height=\"23\"> <td><b><a href=\"x:\\" + target + "\">" + name +
         "</a></b></td><td class=\"xmldoctable\">" + description + "</td></tr>\r\n";
}

std::string Section(const std::string& name, const std::string& rows) {
  return "<p><b><div style=\"padding-top: 10px;\">" + name + "</div></b></p>" +
         "<table class=\"xmldoctable\" cellspacing=\"0\">" + "<tr>" + "<th width=\"150\">Demo</th>" +
         "<th>Description</th>" + "</tr>" + rows + "</table>";
}

}  // namespace

TDemoNode& TDemoTreeNodes::AddChild(TDemoNode* parent, const std::string& text, int image) {
  auto node = std::make_unique<TDemoNode>();
  node->Text = text;
  node->ImageIndex = image;
  node->Parent = parent;
  TDemoNode& ref = *node;
  if (!parent) {
    root_ = std::move(node);
  } else {
    parent->Children.push_back(std::move(node));
  }
  return ref;
}

std::vector<TDemoNode*> TDemoTreeNodes::All() const {
  std::vector<TDemoNode*> out;
  if (root_) Collect(root_.get(), out);
  return out;
}

TDemoNode* TDemoTreeNodes::Item(int index) const {
  auto all = All();
  return index >= 0 && index < static_cast<int>(all.size()) ? all[static_cast<std::size_t>(index)] : nullptr;
}

int TDemoTreeNodes::IndexOf(const TDemoNode* node) const {
  auto all = All();
  auto it = std::find(all.begin(), all.end(), node);
  return it == all.end() ? -1 : static_cast<int>(it - all.begin());
}

int TDemoTreeNodes::Count() const { return static_cast<int>(All().size()); }

TDemos::TDemos(TDemoTreeNodes* nodes) : nodes_(nodes) {
  if (!nodes_) throw Exception("TreeNodes should be set");
}

TDemos::~TDemos() = default;

TDemo& TDemos::AddCategory(const std::string& name) {
  TDemoNode& node = nodes_->AddChild(nodes_->Root(), name, 0);
  node.Demo = std::make_unique<TDemo>();
  node.Demo->Name = name;
  node.Demo->Folder = name;
  node.Demo->Kind = TDemoKind::dkCategory;
  return *node.Demo;
}

TDemo& TDemos::AddDemo(const std::string& name, const std::string& hint, const std::string& folder, int image,
                       TFrameFactory frameClass, const std::string& category, const std::string& description) {
  TDemoNode* parent = nullptr;
  for (TDemoNode* node : nodes_->All())
    if (node->Demo && node->Demo->Kind == TDemoKind::dkCategory && node->Text == category) parent = node;
  if (!parent) throw Exception("DemoCategory is wrong");
  TDemoNode& node = nodes_->AddChild(parent, name, image);
  node.Demo = std::make_unique<TDemo>();
  TDemo& demo = *node.Demo;
  demo.Name = name;
  demo.Folder = folder.empty() ? name : folder;
  demo.Hint = hint;
  demo.Kind = TDemoKind::dkFrame;
  demo.ImageIndex = image;
  demo.FrameClass = std::move(frameClass);
  demo.Description = description;
  return demo;
}

void TDemos::AddSupplementary(const std::string& category, const std::string& name,
                              const std::string& description) {
  supplementary_.push_back({category, name, description});
}

TDemo* TDemos::DemoAt(int index) const {
  TDemoNode* node = nodes_->Item(index);
  return node ? node->Demo.get() : nullptr;
}

bool TDemos::IsSupplementaryTarget(const std::string& target) const {
  return std::any_of(supplementary_.begin(), supplementary_.end(),
                     [&](const TSupplementary& s) { return s.Target() == target; });
}

std::string TDemos::CategoryRows(const TDemoNode& category) const {
  // Targets are the tree indexes as they are now, so a demo registered later
  // in an earlier category cannot leave a row pointing at the wrong node.
  std::string rows;
  for (const auto& child : category.Children)
    if (child->Demo && child->Demo->Kind == TDemoKind::dkFrame)
      rows += Row(std::to_string(nodes_->IndexOf(child.get())), child->Demo->Name, child->Demo->Description);
  return rows;
}

std::string TDemos::CategoryHtml(const TDemoNode& category) const {
  std::string html = kPageHead;
  html += "<h3 class=\"dxH3\" style = \"text-align:center\">Main Demo Projects</h3>";
  const bool root = &category == nodes_->Root();
  if (root) {
    for (const auto& child : category.Children)
      if (child->Demo && child->Demo->Kind == TDemoKind::dkCategory)
        html += Section(child->Demo->Name, CategoryRows(*child));
    html += "<h3 class=\"dxH3\" style = \"text-align:center\"><br>Supplementary Demo Projects</h3>";
    html += "<p Align=\"center\"><b>       Note, the demo projects listed below are separate projects.        "
            "This project contains only their descriptions and links to their folders.</p></b>";
    std::vector<std::string> order;
    for (const auto& s : supplementary_)
      if (std::find(order.begin(), order.end(), s.Category) == order.end()) order.push_back(s.Category);
    for (const auto& cat : order) {
      std::string rows;
      for (const auto& s : supplementary_)
        if (s.Category == cat) rows += Row(s.Target(), s.Name, s.Description);
      html += Section(cat, rows);
    }
  } else if (category.Demo) {
    html += Section(category.Demo->Name, CategoryRows(category));
  }
  html += "</body>";
  html += "</html>";
  return html;
}

void RegisterDemos(TDemos& demos, const std::function<TFrameFactory(const std::string& name)>& frame) {
  demos.AddCategory("VORN Demo");
  const char* const kWorking = "Working with components";
  const char* const kGeneral = "General demos";
  const char* const kSpecific = "SQL Server specific";
  demos.AddCategory(kWorking);
  demos.AddCategory(kGeneral);
  demos.AddCategory(kSpecific);
  struct Entry {
    const char *name, *category;
    int image;
    const char *folder, *hint, *description;
  };
  static const Entry kDemos[] = {
      {"ChangeNotification", kWorking, 13, "", "Using TMSChangeNotification component",
       "Demonstrates working with the TMSChangeNotification component. This sample shows how to subscribe, "
       "recieve and reflect query result changes. This functionality is available only for SQL Server 2005."},
      {"ConnectDialog", kWorking, 2, "", "Customizing login dialog",
       "Demonstrates how to customize the VORN connect dialog. Changes the standard VORN connect dialog to two "
       "custom connect dialogs. The first customized sample dialog is inherited from the TForm class, and the "
       "second one is inherited from the default VORN connect dialog class."},
      {"Dump", kWorking, 14, "", "Using TMSDump component",
       "Demonstrates how to backup data from tables with the TMSDump component. Shows how to use scripts created "
       "during back up to restore table data. This demo lets you back up a table either by specifying the table "
       "name or by writing a SELECT query."},
      {"Loader", kWorking, 4, "", "Using TMSLoader component",
       "Uses the TMSLoader component to quickly load data into a server table. This demo also compares the two "
       "TMSLoader data loading handlers: GetColumnData and PutData."},
      {"Query", kWorking, 5, "", "Using TMSQuery component",
       "Demonstrates working with TMSQuery, which is one of the most useful VORN components. Includes many "
       "TMSQuery usage scenarios. Demonstrates how to execute queries in both standard and NonBlocking mode and "
       "how to edit data and export it to XML files. Note: This is a very good introductory demo. We recommend "
       "starting here when first becoming familiar with VORN."},
      {"Sql", kWorking, 6, "", "Using TMSSQL component",
       "Uses the TMSSQL component to execute SQL statements. Demonstrates how to work in a separate thread, in "
       "standard mode, in NonBlocking mode, and how to break long-duration query execution."},
      {"ServiceBroker", kWorking, 11, "", "Using TMSServiceBroker component",
       "Demonstrates working with the TMSServiceBroker component. This sample shows how to organize simple "
       "messaging."},
      {"StoredProc", kWorking, 7, "", "Using TMSStoredProc component",
       "Uses the TMSStoredProc component to access an editable recordset from an SQL Server stored procedure in "
       "the client application."},
      {"Table", kWorking, 8, "", "Using TMSTable component",
       "Demonstrates how to use TMSTable to work with data from a single table on the server without manually "
       "writing any SQL queries. Performs server-side data sorting and filtering and retrieves results for "
       "browsing and editing."},
      {"Transaction", kWorking, 12, "", "Using TMSTransaction component",
       "Demonstrates working with the TMSTransaction component. This sample shows how to organize simple "
       "distributed transaction."},
      {"UpdateSQL", kWorking, 9, "", "Using TMSUpdateSQL component",
       "Demonstrates using the TMSUpdateSQL component to customize update commands. Lets you optionally use "
       "TMSSQL and TMSQuery objects for carrying out insert,delete, query, and update commands."},
      {"VirtualTable", kWorking, 10, "VTable", "Using TVirtualTable component",
       "Demonstrates working with the TVirtualTable component. This sample shows how to fill virtual dataset "
       "with data from other datasets, filter data by a given criteria, locate specified records, perform file "
       "operations, and change data and table structure."},
      {"CachedUpdates", kGeneral, 1, "", "Cached updates, transaction control",
       "Demonstrates how to perform the most important tasks of working with data in CachedUpdates mode, "
       "including highlighting uncommitted changes, managing transactions, and committing changes in a batch."},
      {"FetchAll", kGeneral, 1, "", "Illustrates how to open TMSQuery with or without fetching all data to client",
       "Demonstrates how to open a query that returns a large recordset using different values of the FetchAll "
       "option. This demo lets the user to fill in the table used in the query."},
      {"FilterAndIndex", kGeneral, 1, "", "Using Filter and IndexFieldNames",
       "Demonstrates VORN's local storage functionality. This sample shows how to perform local filtering, "
       "sorting and locating by multiple fields, including by calculated and lookup fields."},
      {"AggregateAndCalc", kGeneral, 1, "", "Using Calculated, InternalCalc and Aggregate Fields",
       "Shows how to work with Calculated, Internal Calculated and Aggregate fields."},
      {"MasterDetail", kGeneral, 1, "", "Master/detail relationship",
       "Uses VORN functionality to work with master/detail relationships. This sample shows how to use local "
       "master/detail functionality. Demonstrates different kinds of master/detail linking, including linking "
       "by SQL, by simple fields, and by calculated fields."},
      {"Pictures", kGeneral, 1, "", "Working with BLOB field",
       "Uses VORN functionality to work with graphics. The sample demonstrates how to retrieve binary data from "
       "SQL Server database and display it on visual components. Sample also shows how to load and save "
       "pictures to files and to the database."},
      {"StoredProcUpdates", kGeneral, 1, "", "Using StoredProcs to Insert, Update and Delete with TMSQuery component",
       "Demonstrates updating a recordset using stored procedures. Update events are tied to stored procedure "
       "calls in design time, and every recordset change causes the corresponding stored procedure call to be "
       "performed. The commands to call stored procedures are stored in the SQLInsert, SQLDelete, SQLUpdate "
       "properties of TMSQuery."},
      {"Threads", kGeneral, 1, "", "Using Vorn in multi-threaded environment",
       "Demonstrates how VORN can be used in multithreaded applications. This sample allows you to set up "
       "several threads and test VORN's performance with multithreading."},
      {"Lock", kSpecific, 1, "", "Editing data with row-level locking",
       "Demonstrates two kinds of row-level locking (Update locking and Exclusive locking). This functionality "
       "is based on locking hints."},
      {"LongStrings", kSpecific, 1, "", "Working with string fields",
       "Demonstrates VORN functionality for working with long string fields (fields that have more than 256 "
       "characters). Shows the different ways they can be displayed as memo fields and string fields."},
      {"ServerCursors", kSpecific, 1, "", "Open and navigate using client and server cursor types",
       "Compares performance of opening a large recordset with different cursor types: client cursor in "
       "FetchAll=True mode, client cursor in FetchAll=False mode, and server cursor."},
      {"Text", kSpecific, 1, "", "Working with long string fields",
       "Uses VORN functionality to work with text. The sample demonstrates how to retrieve text data from SQL "
       "Server database and display it on visual components. Sample also shows how to load and save text to "
       "files and to the database."},
      {"UDT", kSpecific, 1, "", "Working with User-defined type",
       "Uses VORN functionality to work with User-defined type. The sample demonstrates how to retrieve UDT "
       "data from SQL Server database and call its methods on client. Sample also shows how to update UDT "
       "fields. For more information about the demo see the Readme.html file in the demo folder."},
  };
  for (const Entry& e : kDemos)
    demos.AddDemo(e.name, e.hint, e.folder, e.image, frame(e.name), e.category, e.description);

  struct Extra {
    const char *category, *name, *description;
  };
  static const Extra kExtras[] = {
      {"Miscellaneous", "Dll",
       "Demonstrates how to use VORN components in a dynamically loaded library that shares its connection "
       "with the application that loads it."},
      {"Miscellaneous", "FailOver",
       "Demonstrates how VORN recovers from a lost connection on an unstable network: the connection is "
       "re-established and the interrupted operation repeated."},
      {"Miscellaneous", "Midas",
       "Demonstrates how VORN components serve data to thin clients through a multi-tier data server."},
      {"Miscellaneous", "Performance",
       "Measures how fast VORN opens, fetches and posts data, for comparison with other data access methods."},
      {"TechnologySpecific", "MSSQLCompact",
       "Demonstrates how VORN works with the compact edition of the server, a database kept in a single file."},
      {"ThirdParty", "FastReport", "Demonstrates how VORN data sets feed the FastReport reporting tool."},
      {"ThirdParty", "InfoPower", "Demonstrates how VORN data sets work with the InfoPower grids and controls."},
      {"ThirdParty", "IntraWeb", "Demonstrates how VORN components are used in IntraWeb web applications."},
      {"ThirdParty", "QuickReport", "Demonstrates how VORN data sets feed the QuickReport reporting tool."},
      {"ThirdParty", "ReportBuilder", "Demonstrates how VORN data sets feed the ReportBuilder reporting tool."},
  };
  for (const Extra& e : kExtras) demos.AddSupplementary(e.category, e.name, e.description);
}

}  // namespace vorn::demo
