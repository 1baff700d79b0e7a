#include "components/monitor/monitor_text.h"

#include <cstdio>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

#include "foundation/encoding/content_hash.h"
#include "platform/component.h"

namespace vorn {

namespace {

const TComponent* AsComponent(const TObject* object) { return dynamic_cast<const TComponent*>(object); }

std::uint32_t Address32(const TObject* object) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(object));
}

// Characters, not bytes, of a UTF-8 text.
std::size_t CharacterCount(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string NameOf(const TObject* object) {
  const TComponent* component = AsComponent(object);
  if (component != nullptr && !component->Name().empty()) return component->Name();
  return MonitorClassName(object);
}

std::string UserAtServer(const TMonitorReport& r) {
  return std::string(r.User) + "@" + std::string(r.Server);
}

}  // namespace

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::uint32_t MonitorObjectId(const TObject* object) {
  if (object == nullptr) return 0;
  const TComponent* component = AsComponent(object);
  if (component != nullptr && !component->Name().empty())
    return ContentHash(Hex8(Address32(object)) + component->Name());
  return Address32(object);
}

std::string MonitorClassName(const TObject* object) {
  if (object == nullptr) return std::string();
  // Class names come from demangling, which costs about a microsecond: each
  // thread keeps those it has seen (the dynamic type decides the name).
  thread_local std::unordered_map<std::type_index, std::string> names;
  auto [it, added] = names.try_emplace(std::type_index(typeid(*object)));
  if (added) it->second = object->ClassName();
  return it->second;
}

std::string MonitorDisplayName(const TObject* object) {
  if (object == nullptr) return std::string();
  const TComponent* component = AsComponent(object);
  if (component != nullptr && !component->Name().empty()) return component->Name();
  return MonitorClassName(object) + " ($" + Hex8(MonitorObjectId(object)) + ")";
}

std::string MonitorIdentity(const TMonitorReport& r) {
  if (r.Object == nullptr) return std::string();
  std::string text = " [" + NameOf(r.Object) + "$" + Hex8(MonitorObjectId(r.Object));
  if ((r.ObjectType == TMonitorObjectType::otDataSet || r.ObjectType == TMonitorObjectType::otStatement) &&
      r.Parent != nullptr)
    text += "; " + NameOf(r.Parent) + "$" + Hex8(MonitorObjectId(r.Parent));
  return text + "] ";
}

std::string ParamDirectionText(TMonitorParamDirection direction) {
  switch (direction) {
    case TMonitorParamDirection::pdInput: return "IN";
    case TMonitorParamDirection::pdOutput: return "OUT";
    case TMonitorParamDirection::pdInputOutput: return "IN/OUT";
    case TMonitorParamDirection::pdResult: return "RESULT";
    default: return std::string();
  }
}

std::string ParamTypeText(const TMonitorParam& p) {
  std::string text = p.TypeName;
  if (p.Kind == TMonitorValueKind::vkString && !p.IsArray) {
    std::string value = p.Value.IsClear() ? std::string() : p.Value.AsString();
    text += "[" + std::to_string(CharacterCount(value)) + "]";
  }
  return text;
}

std::string ParamValueText(const TMonitorParam& p) {
  if (p.IsArray) return "<ARRAY[" + std::to_string(p.ArrayCount) + "]>";
  if (p.Value.IsClear()) return "<NULL>";
  switch (p.Kind) {
    case TMonitorValueKind::vkString: return "'" + p.Value.AsString() + "'";
    case TMonitorValueKind::vkBytes: return "<BLOB:" + std::to_string(p.Value.AsBytes().size()) + ">";
    case TMonitorValueKind::vkBlob: return "<BLOB:" + std::to_string(p.BlobSize) + ">";
    case TMonitorValueKind::vkCursor: return "<CURSOR>";
    default: return p.Value.AsString();
  }
}

std::string MonitorParamText(const std::vector<TMonitorParam>* params) {
  if (params == nullptr) return std::string();
  std::string text;
  for (const TMonitorParam& p : *params) {
    std::string type = ParamTypeText(p);
    std::string direction = ParamDirectionText(p.Direction);
    std::string parts = type;
    if (!direction.empty()) parts += (parts.empty() ? "" : ",") + direction;
    text += ":" + p.Name + "(" + parts + ")";
    std::string value = ParamValueText(p);
    if (!value.empty()) text += "=" + value;
    text += " \r\n";
  }
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  return text;
}

std::string MonitorReportText(const TMonitorReport& r, const std::string& identity, bool withOperation) {
  const bool byConnection = r.ObjectType == TMonitorObjectType::otConnection;
  const std::string userServer = byConnection ? UserAtServer(r) : std::string();
  const std::string name(r.Name);
  switch (r.Event) {
    case TMonitorEvent::mePrepare: return "SQL Prepare" + identity + ": " + std::string(r.SQL);
    case TMonitorEvent::meUnprepare: return "SQL Unprepare" + identity + ": " + std::string(r.SQL);
    case TMonitorEvent::meExecute: {
      std::string text = "SQL Execute";
      if (withOperation && !r.Operation.empty()) text += " [" + std::string(r.Operation) + "]";
      return text + identity + ": " + std::string(r.SQL);
    }
    case TMonitorEvent::meConnect: return "Connect: " + UserAtServer(r) + identity;
    case TMonitorEvent::meDisconnect: return "Disconnect: " + UserAtServer(r) + identity;
    case TMonitorEvent::meTransactionStart: return "Start: " + userServer + identity;
    case TMonitorEvent::meCommit: return "Commit: " + userServer + identity;
    case TMonitorEvent::meRollback: return "Rollback: " + userServer + identity;
    case TMonitorEvent::meSavepoint: return "Savepoint " + name + " " + identity;
    case TMonitorEvent::meRollbackToSavepoint: return "Rollback to savepoint " + name + " " + identity;
    case TMonitorEvent::meReleaseSavepoint: return "Release savepoint " + name + " " + identity;
    case TMonitorEvent::meCommitRetaining: return "CommitRetaining: " + identity;
    case TMonitorEvent::meRollbackRetaining: return "RollbackRetaining: " + identity;
    case TMonitorEvent::meError: return "Error: " + std::string(r.Message);
    case TMonitorEvent::meInfoMessage:
      return "Info Message: " + std::string(r.Message) + ": " + UserAtServer(r) + identity;
    case TMonitorEvent::meObjectDestroyed: return "Object destroyed: " + MonitorDisplayName(r.Object);
    case TMonitorEvent::mePool: {
      std::string text(r.Message);
      if (r.PoolCount >= 0) text += ". Pool has " + std::to_string(r.PoolCount) + " connection(s)";
      return text + identity;
    }
  }
  return std::string();
}

}  // namespace vorn
