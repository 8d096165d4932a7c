/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  darkMode: "class",
  theme: {
    extend: {
      colors: {
        kh: Object.fromEntries(
          [
            "canvas", "base", "panel", "overlay", "sheet", "accent-bold", "accent-bold-hover", "on-accent-bold", "accent",
            "accent-hover", "accent-soft", "accent-ring", "accent-edge", "accent-ink", "focus-quiet", "focus-quiet-edge",
            "cloud", "cloud-lift",
          ].map((name) => [name, `var(--color-kh-${name})`]),
        ),
      },
      fontFamily: {
        sans: ["Inter", "system-ui", "-apple-system", "sans-serif"],
        display: ["Space Grotesk", "Inter", "system-ui", "-apple-system", "sans-serif"],
        mono: ["ui-monospace", "JetBrains Mono", "SF Mono", "Menlo", "monospace"],
      },
      borderRadius: {
        sm: "var(--kh-radius-sm)",
        md: "var(--kh-radius-md)",
        lg: "var(--kh-radius-lg)",
        xl: "var(--kh-radius-xl)",
        "2xl": "var(--kh-radius-2xl)",
        control: "var(--kh-radius-control)",
        panel: "var(--kh-radius-panel)",
        pill: "var(--kh-radius-pill)",
      },
      height: { "kh-sm": "var(--kh-control-sm)", "kh-md": "var(--kh-control-md)", "kh-lg": "var(--kh-control-lg)" },
      maxWidth: { measure: "var(--kh-measure)" },
      boxShadow: { lg: "var(--kh-shadow-lg)", xl: "var(--kh-shadow-xl)" },
      transitionDuration: { fast: "120ms", base: "150ms", slow: "300ms" },
      transitionTimingFunction: { kh: "var(--kh-ease)" },
    },
  },
  plugins: [],
};
