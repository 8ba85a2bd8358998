#include "desktop/engine_list.h"

namespace everysheet {

std::string EngineCaption(Engine engine) {
  switch (engine) {
    case Engine::kNative:
      return "内置";
    case Engine::kLibreOffice:
      return "LibreOffice";
    case Engine::kExcel:
      return "Excel";
    case Engine::kWps:
      return "WPS 表格";
    case Engine::kAuto:
      break;
  }
  return "自动";
}

std::vector<std::string> EngineItems(const std::vector<Engine>& engines) {
  std::vector<std::string> items;
  items.reserve(engines.size());
  for (const Engine engine : engines) items.push_back(EngineCaption(engine));
  return items;
}

Engine EngineAt(const std::vector<Engine>& engines, int index) {
  if (index >= 0 && static_cast<size_t>(index) < engines.size()) {
    return engines[static_cast<size_t>(index)];
  }
  return engines.empty() ? Engine::kAuto : engines.front();
}

}  // namespace everysheet
