// Project recipes: a scaffold plan as Markdown. The plan is only text; the
// agent runs its commands itself.

interface RecipeStep {
  description: string;
  command?: string;
  optional?: boolean;
}

export interface Recipe {
  id: string;
  name: string;
  summary: string;
  prerequisites: string[];
  steps: RecipeStep[];
}

const CREATE_NEXT = 'pnpm create next-app@latest . --typescript --tailwind --eslint --app --src-dir --import-alias "@/*"';

const RECIPES: readonly Recipe[] = [
  {
    id: "next-postgres",
    name: "Next.js + Postgres",
    summary: "A Next.js app with Prisma talking to a local Postgres database.",
    prerequisites: ["node", "pnpm", "psql"],
    steps: [
      { description: "Create the Next.js app in this folder", command: CREATE_NEXT },
      { description: "Add Prisma and its client", command: "pnpm add -D prisma && pnpm add @prisma/client" },
      { description: "Set up Prisma for Postgres", command: "pnpm exec prisma init --datasource-provider postgresql" },
      { description: "Create a database named after the folder", command: 'createdb $(basename "$PWD")', optional: true },
      { description: "Put the database address into DATABASE_URL in .env and define your first model in prisma/schema.prisma" },
    ],
  },
  {
    id: "next-supabase",
    name: "Next.js + Supabase",
    summary: "A Next.js app with the Supabase client for auth and data.",
    prerequisites: ["node", "pnpm", "supabase"],
    steps: [
      { description: "Create the Next.js app in this folder", command: CREATE_NEXT },
      { description: "Add the Supabase libraries", command: "pnpm add @supabase/ssr @supabase/supabase-js" },
      { description: "Set up a local Supabase project", command: "supabase init", optional: true },
      {
        description: "Write empty Supabase keys to .env.local",
        command: "printf 'NEXT_PUBLIC_SUPABASE_URL=\\nNEXT_PUBLIC_SUPABASE_ANON_KEY=\\nSUPABASE_SERVICE_ROLE_KEY=\\n' > .env.local",
      },
    ],
  },
  {
    id: "next-stripe",
    name: "Next.js + Stripe Checkout",
    summary: "A Next.js app ready for Stripe Checkout.",
    prerequisites: ["node", "pnpm", "stripe"],
    steps: [
      { description: "Create the Next.js app in this folder", command: CREATE_NEXT },
      { description: "Add the Stripe libraries", command: "pnpm add stripe @stripe/stripe-js" },
      {
        description: "Write empty Stripe keys to .env.local",
        command: "printf 'STRIPE_SECRET_KEY=\\nNEXT_PUBLIC_STRIPE_PUBLISHABLE_KEY=\\nSTRIPE_WEBHOOK_SECRET=\\n' > .env.local",
      },
      { description: "Print the webhook signing secret for local testing", command: "stripe listen --print-secret", optional: true },
    ],
  },
  {
    id: "rust-axum",
    name: "Rust + Axum",
    summary: "A Rust web service on Axum and Tokio with tracing.",
    prerequisites: ["cargo"],
    steps: [
      { description: "Create the binary crate in this folder", command: "cargo init --bin ." },
      {
        description: "Add Axum, Tokio and tracing",
        command: "cargo add axum tokio --features tokio/full && cargo add tracing tracing-subscriber --features tracing-subscriber/env-filter",
      },
      { description: "Check that it builds", command: "cargo check" },
    ],
  },
  {
    id: "vite-react",
    name: "Vite + React + TypeScript",
    summary: "A Vite single-page app with React, TypeScript and Tailwind.",
    prerequisites: ["node", "pnpm"],
    steps: [
      { description: "Create the Vite app in this folder", command: "pnpm create vite@latest . --template react-ts" },
      { description: "Install the dependencies", command: "pnpm install" },
      { description: "Add Tailwind", command: "pnpm add -D tailwindcss @tailwindcss/postcss" },
    ],
  },
];

export function listRecipes(): readonly Recipe[] {
  return RECIPES;
}

export function findRecipe(id: string): Recipe | undefined {
  const wanted = id.trim().toLowerCase();
  return RECIPES.find((recipe) => recipe.id === wanted);
}

export function renderInitPlan(recipe: Recipe): string {
  const lines = [
    `# ${recipe.name}`,
    "",
    recipe.summary,
    "",
    `**Prerequisites:** ${recipe.prerequisites.length > 0 ? recipe.prerequisites.join(", ") : "(none)"}`,
    "",
    "## Steps",
  ];
  recipe.steps.forEach((step, index) => {
    lines.push("", `### ${index + 1}. ${step.description}${step.optional ? " _(optional)_" : ""}`, "");
    if (step.command) lines.push("```sh", step.command, "```");
    else lines.push("_(no command, manual step)_");
  });
  return lines.join("\n");
}

export function renderRecipeList(): string {
  return [
    "Available project_init recipes:",
    "",
    ...RECIPES.map((r) => `- **${r.id}** — ${r.name}: ${r.summary}`),
    "",
    "Call again with `recipe` set to one of the ids above to get the full plan.",
  ].join("\n");
}
