// Idea buttons that fill the prompt box, per tab.
export const TAB_IDEAS: Record<string, string[]> = {
  images: ["A cosy reading nook in a treehouse at dusk", "A product shot of a glass teapot on slate", "A watercolour map of an imaginary island"],
  edit: ["Make it a snowy winter evening", "Turn the background into a sunny beach", "Give it a hand-drawn ink style"],
  video: ["Waves rolling onto a quiet beach at sunrise", "A paper boat drifting down a rainy street", "Slow orbit around a steaming cup of coffee"],
  "3d": ["A chunky cartoon robot with round eyes", "A medieval wooden treasure chest", "A low-poly pine tree"],
  tools: ["Hand-painted fantasy style", "Weathered bronze statue", "Clean matte plastic toy"],
  agents: ["A friendly dragon mascot, sitting", "A retro arcade cabinet", "A desk plant in a ceramic pot"],
};
