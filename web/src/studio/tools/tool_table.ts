// The Clone shelf's model tools as one table: each tool is a few fields, the
// instructions that fix the answer's sections, and a user message built from
// the values. One runner (apps/model_tools.ts) draws and runs them all.
import { flashcardCsv } from "./flashcards";

export interface ToolField {
  id: string;
  label: string;
  kind: "area" | "line" | "select" | "number";
  options?: string[];
  def?: string;
  hint?: string;
  min?: number;
  max?: number;
}

export interface ModelTool {
  id: string;
  name: string;
  about: string;
  group: string;
  repo?: string;
  button?: string;
  fields: ToolField[];
  system: string;
  user(v: Record<string, string>): string;
  csv?(answer: string): string;
  /** The answer holds a web page that opens in a preview. */
  html?: boolean;
  /** "Download" saves the first code block with this extension. */
  ext?: string;
  /** A text-file loader under the first text area. */
  file?: boolean;
}

const area = (id: string, label: string, hint?: string): ToolField => ({ id, label, kind: "area", hint });
const line = (id: string, label: string, hint?: string, def?: string): ToolField => ({ id, label, kind: "line", hint, def });
const select = (id: string, label: string, options: string[], def?: string): ToolField => ({ id, label, kind: "select", options, def });
const num = (id: string, label: string, min: number, max: number, def: number): ToolField => ({ id, label, kind: "number", min, max, def: String(def) });

/** The user message: a lead sentence, then each filled field under its label. */
export function assembleMessage(lead: string, fields: ToolField[], values: Record<string, string>): string {
  const parts = [lead];
  for (const field of fields) {
    const value = (values[field.id] ?? "").trim();
    if (!value) continue;
    parts.push(field.kind === "area" ? `\n${field.label}:\n${value}` : `${field.label}: ${value}`);
  }
  return parts.join("\n");
}

type Extra = Partial<Pick<ModelTool, "button" | "csv" | "html" | "ext" | "file" | "repo">>;

function tool(
  id: string,
  name: string,
  group: string,
  about: string,
  fields: ToolField[],
  system: string,
  lead: string,
  extra: Extra = {},
): ModelTool {
  return { id, name, group, about, fields, system, user: (v) => assembleMessage(lead, fields, v), ...extra };
}

const PAGE_RULE =
  "Answer with one complete, self-contained html document in a single ```html code block (inline CSS, no outside scripts or pictures, placeholder text in brackets where facts are missing), then at most three short lines of notes.";

const RESEARCH = "Research and notes";
const STUDY = "Study and learning";
const BUSINESS = "Business and startup";
const MARKETING = "Marketing and sales";
const CAREERS = "Careers";
const DEV = "Developers";
const DESIGN = "Design and making";
const WRITING = "Writing and creative";
const MONEY = "Money and numbers";
const HOME = "Home and daily life";
const FUN = "Fun and games";

export const MODEL_TOOLS: ModelTool[] = [
  // Research and notes
  tool(
    "notebook",
    "Notebook (your sources, answered)",
    RESEARCH,
    "Paste or load your notes and sources, then ask questions answered only from them.",
    [area("sources", "Your sources", "Paste notes, an article or a transcript"), line("question", "Your question", "What do you want to know from these sources?")],
    "Answer the question using only the sources given. Quote short passages in double quotes as evidence. If the sources do not contain the answer, say so plainly. End with a section \"From the sources\" listing the passages you relied on.",
    "Answer my question from these sources only.",
    { button: "Ask", file: true },
  ),

  // Study and learning
  {
    id: "flashcards",
    name: "Flashcard maker",
    about: "Turn notes or a topic into question-and-answer flashcards you can download as CSV.",
    group: STUDY,
    fields: [
      area("notes", "Notes or topic"),
      select("n", "How many cards", ["10", "15", "20", "30"]),
      select("level", "Level", ["High school", "University", "Graduate", "Professional"], "University"),
    ],
    system:
      'Write flashcards with one idea per card. Output only the cards, each as a line "Q: question" and a line "A: answer", with a blank line between cards.',
    user: (v) => `Make ${v.n} flashcards at ${v.level} level from this:\n${v.notes}`,
    csv: flashcardCsv,
  },
  tool(
    "quiz",
    "Practice quiz maker",
    STUDY,
    "A practice quiz with an answer key from your notes or a topic.",
    [area("notes", "Notes or topic"), select("n", "Questions", ["5", "10", "15", "20"], "10"), select("kind", "Question type", ["Multiple choice", "True or false", "Short answer", "Mixed"])],
    "Write a practice quiz. Number the questions. For multiple choice give options A to D. After all questions, add a section \"Answer key\" with each answer and a one-line explanation.",
    "Make a practice quiz from this.",
  ),
  tool(
    "essay",
    "Essay outliner",
    STUDY,
    "A thesis, a structured outline and the evidence each paragraph needs.",
    [line("topic", "Essay topic or question"), select("type", "Essay type", ["Argumentative", "Expository", "Compare and contrast", "Narrative", "Research paper"]), num("words", "Target words", 300, 10000, 1500), area("notes", "Your notes (optional)")],
    "Write an essay outline with the sections: Thesis statement; Introduction; Body paragraphs (each with a topic sentence, the evidence needed and where to find it); Counter-argument where it fits; Conclusion. Do not write the essay itself.",
    "Outline this essay.",
  ),
  {
    id: "citation",
    name: "Citation formatter",
    about: "A reference-list entry and in-text citation in the style you need.",
    group: STUDY,
    button: "Format",
    fields: [area("details", "Source details"), select("style", "Style", ["APA 7", "MLA 9", "Chicago (author-date)", "Chicago (notes)", "Harvard", "IEEE"])],
    system:
      "Output the reference-list entry and the in-text citation for the source, using only the details given. Mark any missing part with a placeholder like [year].",
    user: (v) => `Style: ${v.style}\nSource details:\n${v.details}`,
  },
  tool(
    "studyplan",
    "Study planner",
    STUDY,
    "A day-by-day study plan up to your exam.",
    [area("subjects", "Subjects and topics to cover"), num("days", "Days until the exam", 1, 180, 14), num("hours", "Hours a day", 1, 12, 2), line("weak", "Weak spots (optional)")],
    "Write a day-by-day study plan as a table with the columns Day, Topics, Method and Time. Spread revision and practice tests, give weak spots more time, and keep the last day light. End with three study tips.",
    "Plan my studying.",
  ),
  tool(
    "tutor",
    "Concept explainer",
    STUDY,
    "Any concept explained at your level with an example and a quick check.",
    [line("concept", "Concept"), select("level", "Explain it for", ["A 10-year-old", "High school", "University", "An expert"], "High school"), line("context", "Subject or course (optional)")],
    "Explain the concept with the sections: In one sentence; Explanation; Example; Common mistakes; Check yourself (three questions with answers at the end).",
    "Explain this concept.",
    { button: "Explain" },
  ),
  tool(
    "solver",
    "Problem solver (step by step)",
    STUDY,
    "Works through a maths, science or logic problem one step at a time.",
    [area("problem", "The problem"), select("subject", "Subject", ["Maths", "Physics", "Chemistry", "Statistics", "Logic", "Other"])],
    "Solve the problem step by step. Number the steps, show every calculation, state the formulas used, and give the final answer on its own line starting \"Answer:\". If the problem is ambiguous, state the assumption you make.",
    "Solve this step by step.",
    { button: "Solve" },
  ),
  tool(
    "debate",
    "Debate and argument builder",
    STUDY,
    "Arguments for and against, rebuttals and the evidence to look for.",
    [line("motion", "Motion or claim"), select("side", "Side", ["Both sides", "For", "Against"]), select("format", "Format", ["Casual", "School debate", "Parliamentary", "Essay"])],
    "Build the case with the sections: Key definitions; Arguments (each with its reasoning and the kind of evidence that would support it); Likely rebuttals and answers; Closing line. Do not invent statistics; say what evidence to look for instead.",
    "Build arguments for this motion.",
  ),
  tool(
    "langlesson",
    "Language lesson builder",
    STUDY,
    "A short lesson with vocabulary, grammar, dialogue and exercises.",
    [line("language", "Language", "Spanish"), select("level", "Level", ["Beginner (A1)", "Elementary (A2)", "Intermediate (B1)", "Upper intermediate (B2)", "Advanced (C1)"]), line("topic", "Topic", "Ordering at a café")],
    "Write a language lesson with the sections: Vocabulary (a table with the word, its translation and an example); Grammar point; Dialogue (with a translation); Exercises; Answers.",
    "Build a language lesson.",
  ),

  // Business and startup
  tool(
    "bizplan",
    "Business plan writer",
    BUSINESS,
    "A lean business plan from your idea, market and numbers.",
    [area("idea", "Your business idea"), line("market", "Customers and market"), area("numbers", "Numbers you know (optional)")],
    "Write a business plan with the sections: Summary; Problem; Solution; Customers; Market; Competition; Business model; Go-to-market; Operations; Financial outline; Risks; Next 90 days. Use only the numbers given; put [add your number] where a figure is needed.",
    "Write a business plan for this.",
  ),
  tool(
    "canvas",
    "Lean canvas",
    BUSINESS,
    "Your idea on a one-page lean canvas.",
    [area("idea", "Your idea"), line("customers", "Who it is for")],
    "Fill in a lean canvas as a markdown table or list with the nine boxes: Problem, Customer segments, Unique value proposition, Solution, Channels, Revenue streams, Cost structure, Key metrics, Unfair advantage. Add three riskiest assumptions and how to test each.",
    "Make a lean canvas for this idea.",
  ),
  tool(
    "swot",
    "SWOT analysis",
    BUSINESS,
    "Strengths, weaknesses, opportunities and threats, with actions.",
    [line("subject", "Business, product or plan"), area("context", "What you know about it")],
    "Write a SWOT analysis with four sections (Strengths, Weaknesses, Opportunities, Threats) of three to six points each, then \"Actions\": how to use strengths on opportunities and how to reduce weaknesses and threats.",
    "Make a SWOT analysis.",
  ),
  tool(
    "pitch",
    "Pitch deck outline",
    BUSINESS,
    "A slide-by-slide pitch deck with what to say on each slide.",
    [area("idea", "Your startup"), select("stage", "Stage", ["Idea", "Pre-seed", "Seed", "Series A"]), line("ask", "What you are raising (optional)")],
    "Outline a pitch deck of 10 to 12 slides. For each slide give its title, the three key points and one line of speaker notes. Put [add your number] where traction or financial figures belong.",
    "Outline a pitch deck.",
  ),
  tool(
    "names",
    "Business name ideas",
    BUSINESS,
    "Name ideas with the thinking behind each and what to check next.",
    [area("about", "What the business does"), select("style", "Style", ["Modern", "Classic", "Playful", "Premium", "Descriptive"]), select("n", "How many", ["10", "20", "30"], "20")],
    "Suggest business names as a numbered list, each with a one-line reason. Then list what to check before choosing (domain, trademark, social handles). Do not claim any name is available.",
    "Suggest names for this business.",
  ),
  tool(
    "competitors",
    "Market and competitor map",
    BUSINESS,
    "The kinds of competitors, how they differ and where your gap is.",
    [area("product", "Your product"), line("market", "Market or region")],
    "Map the market with the sections: Customer segments; Types of competitors (direct, indirect, substitutes) with examples only where you are sure they exist; Comparison table of positioning; Gaps and opportunities; Questions to research next. Do not invent market sizes.",
    "Map the market for this product.",
  ),
  tool(
    "pricing",
    "Pricing strategy helper",
    BUSINESS,
    "Pricing models, tiers and a test plan for your product.",
    [area("product", "Product and customers"), line("costs", "Your costs (optional)"), line("rivals", "Competitor prices (optional)")],
    "Recommend pricing with the sections: Pricing model options with pros and cons; Recommended tiers (a table of name, price, what is included); Reasoning; How to test the price. Use only the numbers given.",
    "Help me price this.",
  ),
  tool(
    "proposal",
    "Freelance proposal writer",
    BUSINESS,
    "A client proposal with scope, timeline and price.",
    [area("brief", "The client's brief"), line("you", "About you"), line("price", "Your price or rate (optional)"), line("time", "Timeline (optional)")],
    "Write a freelance proposal with the sections: Greeting; Understanding of the need; Proposed approach; Deliverables; Timeline; Price; Why me; Next step. Keep it concise and specific to the brief.",
    "Write a proposal for this brief.",
  ),

  // Marketing and sales
  tool(
    "coldemail",
    "Outreach email writer",
    MARKETING,
    "A short outreach email and two follow-ups.",
    [line("recipient", "Who you are writing to"), area("offer", "What you offer"), select("tone", "Tone", ["Friendly", "Professional", "Direct"])],
    "Write an outreach email with a subject line and a body under 120 words with one clear call to action, then two short follow-up emails. No false claims of prior contact.",
    "Write an outreach email.",
  ),
  tool(
    "landing",
    "Landing page builder",
    MARKETING,
    "A complete landing page for your product, ready to preview.",
    [area("product", "Product and audience"), line("cta", "Main call to action", "Join the waitlist"), select("style", "Look", ["Clean and light", "Dark and bold", "Playful", "Corporate"])],
    `Build a landing page with a hero, benefits, how it works, social-proof placeholders, FAQ and a call to action. ${PAGE_RULE}`,
    "Build a landing page.",
    { html: true, button: "Build" },
  ),
  tool(
    "social",
    "Social media post writer",
    MARKETING,
    "Posts for the platform you choose, with hooks and hashtags.",
    [area("topic", "What the post is about"), select("platform", "Platform", ["LinkedIn", "X", "Instagram", "Facebook", "TikTok caption", "Threads"]), select("n", "Variants", ["1", "3", "5"], "3")],
    "Write the posts as numbered variants fitted to the platform's length and style, each with a hook in the first line and, where it fits the platform, up to five hashtags.",
    "Write social media posts.",
  ),
  tool(
    "productdesc",
    "Product description and SEO writer",
    MARKETING,
    "A product description with an SEO title and meta description.",
    [line("product", "Product"), area("features", "Features and details"), line("keywords", "Keywords (optional)")],
    "Write with the sections: SEO title (under 60 characters); Meta description (under 155 characters); Product description (benefit first, short paragraphs); Key features (bullets). Use only the details given.",
    "Write a product description.",
  ),
  tool(
    "adcopy",
    "Ad copy writer",
    MARKETING,
    "Headlines and ad texts for search or social ads.",
    [area("offer", "Product and offer"), select("network", "Ad type", ["Search ads", "Social ads", "Display ads"]), line("audience", "Audience")],
    "Write ad copy: ten headlines (under 30 characters for search ads), four descriptions, and three full ad variants for the ad type. No claims that the details do not support.",
    "Write ad copy.",
  ),
  tool(
    "faq",
    "FAQ and help page writer",
    MARKETING,
    "Frequently asked questions with clear answers.",
    [area("product", "Product or service details"), select("n", "Questions", ["8", "12", "20"], "12")],
    "Write an FAQ grouped under short headings, each question in bold with a clear answer of two to four sentences. Where the details do not give the answer, write [add the answer].",
    "Write an FAQ page.",
  ),
  tool(
    "press",
    "Press release writer",
    MARKETING,
    "A press release in the standard format.",
    [line("news", "The news"), area("details", "Details, names and dates"), line("company", "Company")],
    "Write a press release with a headline, subheadline, dateline placeholder, lead paragraph, body, a quote marked as a draft for approval, boilerplate and media contact placeholder. Do not invent quotes attributed to real people.",
    "Write a press release.",
  ),
  tool(
    "newsletter",
    "Newsletter writer",
    MARKETING,
    "A newsletter issue with subject lines and sections.",
    [area("items", "What to include"), line("audience", "Readers"), select("tone", "Tone", ["Friendly", "Professional", "Witty"])],
    "Write a newsletter issue with three subject-line options, a preview text, an opening, one section per item with a heading, and a closing with a call to action.",
    "Write a newsletter.",
  ),

  // Careers
  tool(
    "resume",
    "Resume bullet improver",
    CAREERS,
    "Stronger resume bullets with action verbs and results.",
    [area("bullets", "Your current bullets"), line("role", "Target role (optional)")],
    "Rewrite each bullet starting with an action verb and showing impact. Keep every fact; where a number would help, add [add a number]. Give the improved bullets, then three general tips.",
    "Improve these resume bullets.",
    { button: "Improve" },
  ),
  tool(
    "cover",
    "Cover letter writer",
    CAREERS,
    "A tailored cover letter from the job ad and your background.",
    [area("job", "The job ad"), area("background", "Your background"), select("tone", "Tone", ["Professional", "Warm", "Confident"])],
    "Write a cover letter under 350 words: an opening that names the role, two paragraphs matching the background to the ad's needs, and a close. Use only the facts given.",
    "Write a cover letter.",
  ),
  tool(
    "interview",
    "Interview coach",
    CAREERS,
    "Likely questions with strong sample answers for your role.",
    [line("role", "Role"), area("background", "Your background (optional)"), select("kind", "Interview type", ["Mixed", "Behavioural", "Technical", "Case"])],
    "Write ten likely interview questions. For each give what the interviewer looks for and a sample answer outline (STAR for behavioural ones). End with five questions to ask the interviewer.",
    "Coach me for this interview.",
  ),
  tool(
    "resumematch",
    "Resume and job match checker",
    CAREERS,
    "How well your resume matches a job ad, and what to change.",
    [area("resume", "Your resume"), area("job", "The job ad")],
    "Compare the resume with the job ad in the sections: Match score out of 100 with a one-line reason; Requirements met; Gaps; Missing keywords; Suggested edits. Judge only from the two texts.",
    "Check how my resume matches this job.",
    { file: true, button: "Check" },
  ),
  tool(
    "negotiate",
    "Salary and offer negotiation coach",
    CAREERS,
    "A negotiation plan and the words to use.",
    [area("offer", "The offer"), line("goal", "What you want"), area("leverage", "Your leverage (optional)")],
    "Write a negotiation plan with the sections: Your position; What to ask for and why; A script for the call; An email version; Answers to likely push-back; Walk-away point. Do not quote market salary figures; say where to check them.",
    "Help me negotiate this offer.",
  ),

  // Developers
  tool(
    "explain",
    "Code explainer",
    DEV,
    "What a piece of code does, line by line where it matters.",
    [area("code", "Code"), select("level", "Explain for", ["Beginner", "Intermediate", "Expert"], "Intermediate")],
    "Explain the code with the sections: Summary; How it works (step by step); Notable details; Possible problems.",
    "Explain this code.",
    { button: "Explain" },
  ),
  tool(
    "review",
    "Code reviewer",
    DEV,
    "A code review with bugs, risks and improvements.",
    [area("code", "Code"), line("context", "What it should do (optional)")],
    "Review the code with the sections: Bugs; Security; Performance; Readability; Suggested changes (with corrected code blocks). Order findings by severity and say when a section has nothing to report.",
    "Review this code.",
    { button: "Review" },
  ),
  tool(
    "regex",
    "Regex helper",
    DEV,
    "A regular expression for what you describe, explained and tested.",
    [area("want", "What should match"), select("flavour", "Flavour", ["JavaScript", "Python", "PCRE", "Go (RE2)", "Java", ".NET"]), area("examples", "Examples (optional)")],
    "Give the regular expression in a code block, explain each part, and show which of the examples match and which do not, with a note on edge cases.",
    "Write a regular expression.",
  ),
  tool(
    "sql",
    "SQL helper",
    DEV,
    "SQL queries from plain English, explained.",
    [area("want", "What you need"), select("dialect", "Dialect", ["PostgreSQL", "MySQL", "SQLite", "SQL Server", "Oracle", "BigQuery"]), area("schema", "Tables (optional)")],
    "Write the query in a ```sql code block, explain it, and note indexes or pitfalls. If tables are missing, state the assumed schema.",
    "Write SQL for this.",
  ),
  tool(
    "commit",
    "Commit and PR writer",
    DEV,
    "A commit message and pull-request description from your changes.",
    [area("changes", "Your diff or notes"), select("style", "Style", ["Conventional commits", "Plain"])],
    "Write a commit subject under 72 characters, a commit body, and a pull-request description with the sections Summary, Changes, Testing and Notes. Describe only what the changes show.",
    "Write a commit message and PR description.",
  ),
  tool(
    "readme",
    "README and docs writer",
    DEV,
    "A README for your project.",
    [line("project", "Project name"), area("about", "What it does and how to use it"), line("stack", "Language and tools (optional)")],
    "Write a README in markdown with the sections: title and one-line description; Features; Install; Usage (with examples); Configuration; Contributing; Licence placeholder. Put [add …] where details are missing.",
    "Write a README.",
  ),
  tool(
    "embedded",
    "Arduino and ESP32 code helper",
    DEV,
    "Sketches for Arduino and ESP32 boards with wiring notes.",
    [area("want", "What the device should do"), select("board", "Board", ["Arduino Uno", "Arduino Nano", "ESP32", "ESP8266", "Raspberry Pi Pico"]), line("parts", "Sensors and parts (optional)")],
    "Give the wiring as a pin table, the full sketch in one ```cpp code block with comments, the libraries to install, and how to test it.",
    "Write code for my board.",
    { ext: "ino" },
  ),
  tool(
    "unittests",
    "Unit test writer",
    DEV,
    "Unit tests for your code, edge cases included.",
    [area("code", "Code to test"), line("framework", "Test framework (optional)", "pytest, Jest, JUnit …")],
    "Write unit tests in one code block covering the main path, edge cases and errors, then list what is covered and what is not.",
    "Write unit tests for this code.",
  ),
  tool(
    "errors",
    "Error and stack trace explainer",
    DEV,
    "What an error means, why it happened and how to fix it.",
    [area("error", "Error or stack trace"), area("code", "Related code (optional)")],
    "Explain with the sections: What it means; Likely causes (most likely first); How to fix (with code where it helps); How to confirm the fix.",
    "Explain this error.",
    { button: "Explain" },
  ),
  tool(
    "shell",
    "Command line helper",
    DEV,
    "The command for what you want, explained before you run it.",
    [area("want", "What you want to do"), select("shell", "Shell", ["bash", "zsh", "PowerShell", "cmd", "fish"])],
    "Give the command in a code block, explain each part, and warn clearly about anything destructive.",
    "Give me the command.",
  ),
  tool(
    "convert",
    "Code converter",
    DEV,
    "Your code translated into another language.",
    [area("code", "Code"), line("from", "From language (optional)"), line("to", "To language", "Python")],
    "Translate the code into the target language idiomatically in one code block, then list behaviour differences and libraries needed.",
    "Convert this code.",
    { button: "Convert" },
  ),
  tool(
    "mockdata",
    "Mock data generator",
    DEV,
    "Realistic fake data in JSON, CSV or SQL.",
    [area("shape", "Fields you need"), select("format", "Format", ["JSON", "CSV", "SQL inserts"]), select("n", "Rows", ["5", "10", "25", "50"], "10")],
    "Generate clearly fictional mock data in one code block of the chosen format. Use example.com addresses and 555 phone numbers; never real people's data.",
    "Generate mock data.",
  ),

  // Design and making
  tool(
    "prd",
    "Product requirements (PRD) writer",
    DESIGN,
    "A product requirements document from your idea.",
    [area("idea", "Feature or product idea"), line("users", "Users")],
    "Write a PRD with the sections: Overview; Problem; Goals and non-goals; User stories; Requirements (must, should, could); User flow; Success metrics; Open questions.",
    "Write a PRD.",
  ),
  tool(
    "wireframe",
    "UI mockup builder",
    DESIGN,
    "A clickable-looking UI mockup of a screen, ready to preview.",
    [area("screen", "Describe the screen"), select("device", "Device", ["Desktop", "Phone", "Tablet"]), select("style", "Style", ["Wireframe (grey)", "Clean", "Dark"])],
    `Build a mockup of the screen sized for the device. ${PAGE_RULE}`,
    "Build a UI mockup.",
    { html: true, button: "Build" },
  ),
  tool(
    "store",
    "Online store page builder",
    DESIGN,
    "A product page for an online store, ready to preview.",
    [line("product", "Product"), area("details", "Details and price"), select("style", "Look", ["Minimal", "Bold", "Luxury", "Playful"])],
    `Build a store product page with gallery placeholders, title, price, options, description, reviews placeholders and an add-to-cart button. ${PAGE_RULE}`,
    "Build a store page.",
    { html: true, button: "Build" },
  ),
  tool(
    "textcad",
    "Text to 3D part (OpenSCAD)",
    DESIGN,
    "A printable part described in words, written as OpenSCAD code.",
    [area("part", "Describe the part"), line("size", "Main sizes in mm (optional)")],
    "Write an OpenSCAD model in one ```openscad code block with named parameters at the top and comments, then printing notes (orientation, supports, tolerances).",
    "Model this part in OpenSCAD.",
    { ext: "scad", button: "Model" },
  ),
  tool(
    "callagent",
    "Phone call agent designer",
    DESIGN,
    "A script and rules for an AI phone agent.",
    [area("job", "What the agent handles"), line("business", "Business"), select("tone", "Tone", ["Friendly", "Professional", "Calm"])],
    "Design a phone agent with the sections: Goal; Opening line; Call flow (numbered); Questions to ask; Answers to common questions with [add …] placeholders; Hand-off rules; Required disclosures; Closing line.",
    "Design a phone call agent.",
  ),
  tool(
    "logo",
    "Logo and brand kit maker",
    DESIGN,
    "A simple SVG logo and brand kit, ready to preview.",
    [line("brand", "Brand name"), line("about", "What it does"), select("style", "Style", ["Minimal", "Geometric", "Playful", "Elegant", "Techy"])],
    `Design a brand kit page showing an inline SVG logo, its colour palette with hex codes, font pairings and usage notes. ${PAGE_RULE}`,
    "Make a logo and brand kit.",
    { html: true, button: "Design" },
  ),
  tool(
    "printfix",
    "3D print troubleshooter",
    DESIGN,
    "Why a print failed and what to change.",
    [area("problem", "What went wrong"), line("printer", "Printer and material (optional)"), line("settings", "Settings (optional)")],
    "Diagnose the print with the sections: Most likely causes (ranked); Fixes to try in order with the setting values to change; How to check each fix.",
    "Help me fix this print.",
  ),
  tool(
    "alttext",
    "Alt text and caption writer",
    DESIGN,
    "Alt text and captions from a description of a picture.",
    [area("picture", "Describe the picture"), line("purpose", "Where it is used (optional)")],
    "Write a short alt text (under 125 characters), a long description, and three caption options. Describe only what is given.",
    "Write alt text and captions.",
  ),

  // Writing and creative
  tool(
    "blog",
    "Blog and SEO article writer",
    WRITING,
    "An article with an SEO title, outline and full draft.",
    [line("topic", "Topic"), line("keywords", "Keywords (optional)"), select("length", "Length", ["600 words", "1000 words", "1500 words", "2000 words"], "1000 words")],
    "Write an SEO title, a meta description, then the article with headings, short paragraphs and a conclusion. Mark facts that need a source with [source].",
    "Write a blog article.",
  ),
  tool(
    "youtube",
    "Video script and hooks writer",
    WRITING,
    "A video script with hooks, scenes and a call to action.",
    [line("topic", "Video topic"), select("length", "Length", ["Short (under 60 s)", "5 minutes", "10 minutes"]), line("audience", "Audience (optional)")],
    "Write five hook options, then the script as scenes with what is said and what is shown, and a closing call to action. Suggest three titles.",
    "Write a video script.",
  ),
  tool(
    "speech",
    "Speech and toast writer",
    WRITING,
    "A speech or toast for any occasion.",
    [select("occasion", "Occasion", ["Wedding", "Birthday", "Retirement", "Graduation", "Award", "Memorial", "Team event"]), area("details", "People and stories"), select("length", "Length", ["1 minute", "3 minutes", "5 minutes"], "3 minutes"), select("tone", "Tone", ["Warm", "Funny", "Formal", "Moving"])],
    "Write the speech to be read aloud: an opening, stories from the details only, and a closing line or toast. Add [pause] where a pause helps.",
    "Write a speech.",
  ),
  tool(
    "story",
    "Story and plot builder",
    WRITING,
    "Characters, plot outline and an opening scene.",
    [area("idea", "Story idea"), select("genre", "Genre", ["Fantasy", "Science fiction", "Mystery", "Romance", "Thriller", "Literary", "Children's"]), select("length", "Length", ["Short story", "Novella", "Novel"])],
    "Write with the sections: Premise; Main characters; Setting; Plot outline (beginning, middle, end); Themes; Opening scene (about 300 words).",
    "Build a story.",
  ),
  tool(
    "lyrics",
    "Song and poem writer",
    WRITING,
    "Lyrics or a poem in the form and mood you choose.",
    [area("about", "What it is about"), select("form", "Form", ["Song lyrics", "Rhyming poem", "Free verse", "Haiku", "Sonnet", "Limerick"]), select("mood", "Mood", ["Happy", "Sad", "Romantic", "Angry", "Hopeful", "Funny"])],
    "Write original lyrics or a poem in the chosen form, labelling verses and chorus for songs. Never copy existing lyrics.",
    "Write a song or poem.",
    { button: "Write" },
  ),

  // Money and numbers
  tool(
    "formulas",
    "Spreadsheet formula helper",
    MONEY,
    "Excel or Google Sheets formulas for what you describe.",
    [area("want", "What the formula should do"), select("app", "App", ["Excel", "Google Sheets", "LibreOffice Calc"]), line("layout", "Where the data is (optional)", "A2:A100 holds dates …")],
    "Give the formula in a code block, explain each part, show an example, and give an alternative for older versions where it matters.",
    "Write a spreadsheet formula.",
  ),
  tool(
    "budget",
    "Monthly budget planner",
    MONEY,
    "A monthly budget from your income and spending.",
    [num("income", "Monthly income after tax", 0, 10000000, 3000), area("spending", "Your spending"), line("goal", "Savings goal (optional)")],
    "Write a budget as a table of category, amount and share of income, using only the numbers given. Then: what is left over, where to cut, and a simple plan toward the goal. Flag totals that exceed income.",
    "Plan my monthly budget.",
  ),

  // Home and daily life
  tool(
    "reply",
    "Email reply writer",
    HOME,
    "A reply to an email in the tone you want.",
    [area("email", "The email you got"), line("point", "What you want to say"), select("tone", "Tone", ["Friendly", "Professional", "Firm", "Apologetic", "Brief"])],
    "Write the reply with a subject line and body, matching the tone. Do not promise anything the user did not say.",
    "Write a reply to this email.",
  ),
  tool(
    "meeting",
    "Meeting notes to action items",
    HOME,
    "A summary, decisions and action items from meeting notes.",
    [area("notes", "Meeting notes or transcript")],
    "Write with the sections: Summary; Decisions; Action items (a table of task, owner, due date, using [owner] or [date] when not stated); Open questions.",
    "Turn these notes into action items.",
  ),
  tool(
    "translate",
    "Translator",
    HOME,
    "Natural translations that keep the meaning and tone.",
    [area("text", "Text"), line("to", "Into", "Spanish"), select("tone", "Tone", ["Keep the original", "Formal", "Casual"])],
    "Translate the text naturally. Give the translation, then notes on idioms or words with no direct equivalent.",
    "Translate this.",
    { button: "Translate" },
  ),
  tool(
    "meals",
    "Meal planner",
    HOME,
    "A week of meals with a shopping list.",
    [line("diet", "Diet and dislikes", "vegetarian, no mushrooms"), num("people", "People", 1, 12, 2), select("days", "Days", ["3", "5", "7"], "7"), select("effort", "Cooking time", ["Quick (under 30 min)", "Moderate", "I like to cook"])],
    "Write a meal plan as a table by day, then a shopping list grouped by aisle, then prep tips.",
    "Plan my meals.",
  ),
  tool(
    "travel",
    "Trip planner",
    HOME,
    "A day-by-day itinerary for your trip.",
    [line("place", "Destination"), num("days", "Days", 1, 30, 4), line("likes", "What you enjoy"), select("budget", "Budget", ["Budget", "Mid-range", "Luxury"], "Mid-range")],
    "Write a day-by-day itinerary (morning, afternoon, evening), then getting around, where to stay by area, and tips. Say to check opening hours and prices; do not state them as facts.",
    "Plan my trip.",
  ),
  tool(
    "contract",
    "Contract and terms reader",
    HOME,
    "Plain-English summary of a contract with the clauses to watch.",
    [area("contract", "Contract or terms"), line("concern", "What worries you (optional)")],
    "Summarise with the sections: What it is; Key terms; Money and dates; Clauses to watch (quoted); Questions to ask. State that this is not legal advice.",
    "Read this contract for me.",
    { file: true, button: "Read" },
  ),
  tool(
    "prioritize",
    "Task prioritiser",
    HOME,
    "Your to-do list sorted into what to do now, next and later.",
    [area("tasks", "Your tasks"), line("time", "Time you have (optional)")],
    "Sort the tasks on an urgent/important matrix, then give an ordered plan for today with time estimates, and what to drop or delegate.",
    "Prioritise my tasks.",
  ),
  tool(
    "workout",
    "Workout planner",
    HOME,
    "A weekly workout plan for your goal and equipment.",
    [select("goal", "Goal", ["Get fit", "Build strength", "Lose fat", "Endurance", "Flexibility"]), select("level", "Level", ["Beginner", "Intermediate", "Advanced"]), num("days", "Days a week", 1, 7, 3), line("kit", "Equipment", "none")],
    "Write a weekly plan as a table per day with exercises, sets, reps and rest, plus warm-up, progression and safety notes. Suggest seeing a professional for injuries.",
    "Plan my workouts.",
  ),
  tool(
    "eventplan",
    "Event and party planner",
    HOME,
    "A plan, timeline and checklist for your event.",
    [line("event", "Event"), num("guests", "Guests", 1, 1000, 20), line("budget", "Budget (optional)"), area("ideas", "Ideas and wishes (optional)")],
    "Write with the sections: Theme and idea; Timeline (weeks before to the day); Checklist; Budget split using only the budget given; Day-of schedule.",
    "Plan my event.",
  ),
  tool(
    "gifts",
    "Gift idea finder",
    HOME,
    "Gift ideas for someone, with a reason for each.",
    [area("person", "About the person"), line("occasion", "Occasion"), line("budget", "Budget")],
    "Suggest ten gift ideas grouped by type (thing, experience, homemade), each with a one-line reason, staying within the budget. Do not name specific shops or prices.",
    "Find gift ideas.",
  ),
  tool(
    "diy",
    "DIY and home repair guide",
    HOME,
    "Step-by-step repair guidance with tools and safety notes.",
    [area("problem", "What needs fixing"), select("skill", "Your skill", ["Beginner", "Some experience", "Handy"])],
    "Write with the sections: Safety first; Tools and materials; Steps (numbered); When to call a professional. Say clearly when a job needs a licensed trade (gas, mains electrics).",
    "Guide me through this repair.",
  ),
  tool(
    "fridge",
    "What can I cook? (recipes from what you have)",
    HOME,
    "Recipes from the ingredients you already have.",
    [area("have", "Ingredients you have"), line("diet", "Diet (optional)"), select("time", "Time", ["15 minutes", "30 minutes", "1 hour"], "30 minutes")],
    "Suggest three recipes that use mostly the listed ingredients. For each: name, what else is needed (marked optional where possible), steps and time.",
    "What can I cook?",
    { button: "Find recipes" },
  ),

  // Fun and games
  tool(
    "roast",
    "Roast my code, site or playlist",
    FUN,
    "A friendly roast, then real advice.",
    [area("thing", "Paste it or describe it"), select("heat", "Heat", ["Gentle", "Medium", "Spicy"], "Medium")],
    "Write a playful roast that stays kind (no insults about people's identity), then a section \"Seriously though\" with useful improvements.",
    "Roast this.",
    { button: "Roast" },
  ),
  tool(
    "character",
    "Character and NPC creator",
    FUN,
    "A character sheet for a story or game.",
    [line("concept", "Character idea"), select("setting", "Setting", ["Fantasy", "Sci-fi", "Modern", "Horror", "Historical"]), select("system", "Game system", ["None (story)", "D&D 5e", "Generic RPG"])],
    "Write a character sheet: name, look, personality, backstory, goals, secrets, voice and three sample lines, plus stats if a game system is chosen.",
    "Create this character.",
  ),
];
