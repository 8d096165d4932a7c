// The remote server started against stand-ins for Ollama and ComfyUI, with a
// paired phone and the desktop's permission switches.
#pragma once

#include "../model_servers/standin_server.h"
#include "remote_fixture.h"

namespace velto::remote::test {

using velto::test::StandinServer;

class ProxyTest : public RemoteTest {
 protected:
  // Starts the server with Ollama at `ollama_base` and ComfyUI at the stand-in
  // port; pairs; sets the switches (filesystem, downloads, process_control).
  void start_with(const std::string& ollama_base, uint16_t comfy_port, json start_args = json::object()) {
    state.ollama_base.set(ollama_base);
    state.comfyui_host.set("127.0.0.1");
    state.comfyui_port.set(comfy_port);
    // Started as a desktop page starts it: with the page's event sink.
    velto::test::AnswerLog log;
    auto record = velto::test::make_call("start_remote_server", std::move(start_args), log);
    record.caller.events = desktop;
    core::dispatch_call(dispatcher, std::move(record));
    ASSERT_TRUE(log.wait_for(1, std::chrono::seconds(30)));
    ASSERT_TRUE(log.answers()[0]) << log.answers()[0].error();
    token = pair();
  }
  void switches(bool filesystem, bool downloads, bool process_control) {
    ASSERT_TRUE(call("set_remote_permissions", {{"permissions", {filesystem, downloads, process_control, false}}}));
  }
  HttpReply phone(const std::string& method, const std::string& target, const std::string& body = {},
                  std::map<std::string, std::string> headers = {}) {
    headers["authorization"] = "Bearer " + token;
    return request(method, target, headers, body);
  }
  std::shared_ptr<core::EventSink> desktop = std::make_shared<core::EventSink>();
  std::string token;
};

}  // namespace velto::remote::test
