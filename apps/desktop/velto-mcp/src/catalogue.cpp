#include "catalogue.h"

#include "dispatch.h"
#include "velto_kernel/capability.h"

namespace velto_mcp {

Json local_tool_descriptors() {
  // The text is ours and fixed; a parse failure is a build-time mistake the tests catch.
  return Json::parse(local_catalogue_text());
}

Json tools_list() {
  const auto& registry = kernel_registry();
  Json out = Json::array();
  for (auto& tool : local_tool_descriptors()) {
    const std::string& name = tool.at("name").get_ref<const std::string&>();
    // A name the kernel holds is offered once, in the kernel's form, among the last.
    if (registry.contains(name) || !has_route(name)) continue;
    out.push_back(std::move(tool));
  }
  for (auto& tool : registry.mcp_tools()) out.push_back(std::move(tool));
  return out;
}

}  // namespace velto_mcp
