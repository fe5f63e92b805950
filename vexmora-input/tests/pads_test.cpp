// The gamepad service against SDL's virtual joysticks.
#include <gtest/gtest.h>

#include <SDL.h>

#include <memory>
#include <mutex>

#include "vexmora_core/log.hpp"
#include "vexmora_input/pads.hpp"

using namespace vexmora_input;
namespace vlog = vexmora_core::log;

namespace {

// Replaces the global log sink for as long as the object lives and restores the earlier one at the
// end of the scope. Create it before the calls whose messages are to be counted.
struct LogCapture {
  std::shared_ptr<std::vector<vlog::Message>> seen = std::make_shared<std::vector<vlog::Message>>();
  std::shared_ptr<vlog::Sink> before;
  LogCapture() {
    // The sink captures its own shared pointer and not `this`, so the message list stays valid for
    // as long as the sink does.
    auto seen_here = seen;
    before = vlog::set_sink(vlog::make_sink([seen_here](const vlog::Message& m) { seen_here->push_back(m); }));
  }
  ~LogCapture() { vlog::set_sink(before); }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    // The comparison adds 1 for a message with exactly this text and target, and 0 otherwise.
    for (const auto& m : *seen) n += m.text == text && m.target == "vexmora_input::pads";
    return n;
  }
};

// Gives each test a started gamepad layer, virtual joysticks to plug in and out, and one
// `RawInput` that keeps its pad state from poll to poll.
class Pads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hint switches off SDL's HIDAPI joystick drivers and has to be set before `init_gamepads`
    // starts the joystick layer.
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    pads = init_gamepads();
    ASSERT_TRUE(pads.layer) << SDL_GetError();
  }
  void TearDown() override {
    // Handles are closed while `pads` still holds the layer; only then is it replaced by an empty
    // system.
    for (SDL_Joystick* j : handles)
      if (j) SDL_JoystickClose(j);
    pads = PadSystem{};
  }

  // A virtual game controller; pads of one product share one GUID.
  SDL_Joystick* attach(std::uint16_t product) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    // Both masks set one bit for each control declared above: 15 bits for the buttons and 6 for
    // the axes.
    d.button_mask = (1u << 15) - 1;
    d.axis_mask = (1u << 6) - 1;
    d.vendor_id = 0x1209;
    d.product_id = product;
    d.name = "Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&d);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* j = SDL_JoystickOpen(index);
    EXPECT_NE(j, nullptr) << SDL_GetError();
    // Triggers at rest.
    SDL_JoystickSetVirtualAxis(j, 4, SDL_JOYSTICK_AXIS_MIN);
    // SDL spreads a trigger's travel over the whole axis range, so an axis left at 0 would read as
    // about half pulled.
    SDL_JoystickSetVirtualAxis(j, 5, SDL_JOYSTICK_AXIS_MIN);
    handles.push_back(j);
    return j;
  }
  void detach(SDL_Joystick*& j) {
    // Detaching needs a device index, and indices shift as joysticks come and go. The instance id
    // stays the same, so it is read while the handle is open and used to find the current index.
    const SDL_JoystickID id = SDL_JoystickInstanceID(j);
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    SDL_JoystickClose(j);
    // The handle must leave the list before `j` is cleared, or the search would look for null and
    // `TearDown` would close the joystick a second time.
    std::erase(handles, j);
    j = nullptr;
  }
  // What the window loop's event pump does before the frame polls.
  void poll() {
    // Pumping brings the virtual state into SDL. The edge sets are emptied next so that they hold
    // only what this poll adds, while `raw.pads` carries over.
    SDL_PumpEvents();
    raw.pressed_edges.clear();
    raw.released_edges.clear();
    poll_gamepads(pads, raw);
  }

  PadSystem pads;
  RawInput raw;
  std::vector<SDL_Joystick*> handles;
};

}  // namespace

TEST_F(Pads, SlotsFillInOrderKeepTheirPadAndRefuseAFifth) {
  LogCapture logs;
  std::vector<SDL_Joystick*> j;
  // Different product numbers give the four pads different GUIDs, so each is recognised by its own
  // identity.
  for (std::uint16_t p = 1; p <= 4; ++p) j.push_back(attach(p));
  poll();
  ASSERT_EQ(raw.pads.size(), 4u);
  for (std::size_t s = 0; s < 4; ++s) {
    EXPECT_TRUE(raw.pads[s].connected) << s;
    EXPECT_EQ(raw.pads[s].name, "Test Pad");
    ASSERT_TRUE(pads.slots[s].has_value());
  }
  const PadIdentity second = *pads.slots[1];

  SDL_Joystick* fifth = attach(5);
  poll();
  poll();
  // The waiting pad is reported on each poll and not just once: two polls, two messages.
  EXPECT_EQ(logs.count("gamepad connected but all 4 player slots are taken"), 2u);
  SDL_JoystickSetVirtualButton(fifth, SDL_CONTROLLER_BUTTON_A, 1);
  poll();
  // A pad without a slot must not leak through as an `Any` edge either.
  EXPECT_TRUE(raw.pressed_edges.empty());

  // The pad of slot 1 goes: its state is reset, its slot kept for it.
  detach(j[1]);
  poll();
  EXPECT_EQ(raw.pads[1], PadState{});
  EXPECT_EQ(pads.slots[1], second);
  // Product 2 again means the same GUID, so this new joystick matches the identity kept for slot
  // 1.
  attach(2);
  poll();
  EXPECT_TRUE(raw.pads[1].connected);
  EXPECT_EQ(pads.slots[1], second);
}

TEST_F(Pads, TwoPadsOfOneModelTakeTwoSlots) {
  SDL_Joystick* a = attach(7);
  attach(7);
  poll();
  ASSERT_TRUE(pads.slots[0] && pads.slots[1]);
  EXPECT_EQ(pads.slots[0]->guid, pads.slots[1]->guid);
  // With equal GUIDs, the copy number is the only thing that tells the two pads apart.
  EXPECT_NE(pads.slots[0]->copy, pads.slots[1]->copy);
  // The first comes back with its own copy number, to its own slot.
  const PadIdentity first = *pads.slots[0];
  detach(a);
  poll();
  EXPECT_FALSE(raw.pads[0].connected);
  // The second pad stays in slot 1 and does not move down into the gap, so players never swap
  // pads.
  EXPECT_TRUE(raw.pads[1].connected);
  attach(7);
  poll();
  EXPECT_TRUE(raw.pads[0].connected);
  EXPECT_EQ(pads.slots[0], first);
}

TEST_F(Pads, ATapBetweenPollsLeavesOnlyItsEdges) {
  attach(1);
  SDL_Joystick* b = attach(2);
  poll();
  SDL_JoystickSetVirtualButton(b, SDL_CONTROLLER_BUTTON_A, 1);
  // Setting a virtual button only stores its value. Without this pump the release would overwrite
  // the press before SDL had seen it, and no edge would arise.
  SDL_PumpEvents();
  SDL_JoystickSetVirtualButton(b, SDL_CONTROLLER_BUTTON_A, 0);
  poll();
  EXPECT_TRUE(raw.pads[1].buttons.empty());
  // One physical press yields two edges, one for the slot and one for `Any`, so that bindings of
  // either form can find it.
  const std::set<Source> both{Source::pad_button(PadId::of_slot(1), PadButton::South),
                              Source::pad_button(PadId::any(), PadButton::South)};
  EXPECT_EQ(raw.pressed_edges, both);
  EXPECT_EQ(raw.released_edges, both);

  // Held buttons and the triggers past half way read as buttons.
  SDL_JoystickSetVirtualButton(b, SDL_CONTROLLER_BUTTON_BACK, 1);
  SDL_JoystickSetVirtualButton(b, SDL_CONTROLLER_BUTTON_GUIDE, 1);
  SDL_JoystickSetVirtualAxis(b, 5, SDL_JOYSTICK_AXIS_MAX);
  poll();
  EXPECT_EQ(raw.pads[1].buttons,
            (std::set<std::uint8_t>{static_cast<std::uint8_t>(PadButton::RightTrigger),
                                    static_cast<std::uint8_t>(PadButton::Select),
                                    static_cast<std::uint8_t>(PadButton::Mode)}));
  EXPECT_FLOAT_EQ(raw.pads[1].axes[static_cast<std::size_t>(PadAxis::RightZ)], 1.0f);
  EXPECT_TRUE(raw.pressed_edges.contains(Source::pad_button(PadId::of_slot(1), PadButton::RightTrigger)));
  SDL_JoystickSetVirtualAxis(b, 5, SDL_JOYSTICK_AXIS_MIN);
  poll();
  EXPECT_TRUE(raw.released_edges.contains(Source::pad_button(PadId::any(), PadButton::RightTrigger)));
}

TEST_F(Pads, StickUpReadsPositive) {
  SDL_Joystick* a = attach(1);
  // SDL's vertical axis grows downwards, so its minimum must come out as +1.0; the horizontal axis
  // keeps its sign.
  SDL_JoystickSetVirtualAxis(a, 1, SDL_JOYSTICK_AXIS_MIN);  // the layer's up
  SDL_JoystickSetVirtualAxis(a, 0, SDL_JOYSTICK_AXIS_MAX);
  poll();
  EXPECT_FLOAT_EQ(raw.pads[0].axes[static_cast<std::size_t>(PadAxis::LeftStickY)], 1.0f);
  EXPECT_FLOAT_EQ(raw.pads[0].axes[static_cast<std::size_t>(PadAxis::LeftStickX)], 1.0f);
  EXPECT_FLOAT_EQ(source_value(raw, Source::pad_axis(PadId::any(), PadAxis::LeftStickY), 0), 1.0f);
}

TEST(PadsUnavailable, AFailedOpenerLeavesKeyboardAndMouse) {
  LogCapture logs;
  // The opener passed in stands in for the real start-up, and its error text ends up in the
  // brackets of the warning.
  PadSystem pads = init_gamepads([] { return vexmora_core::Status(vexmora_core::fail("no joystick driver")); });
  EXPECT_FALSE(pads.layer);
  EXPECT_EQ(logs.count("gamepads unavailable (no joystick driver); keyboard and mouse still work"), 1u);
  RawInput raw;
  // Polling without a layer must leave `raw` alone, and the query below must then cope with an
  // empty pad list.
  poll_gamepads(pads, raw);
  EXPECT_TRUE(raw.pads.empty());
  EXPECT_FALSE(binding_source_active(raw, Source::pad_button(PadId::any(), PadButton::South), 0, 0.5f));
}
