"use strict";
// Says, before the bridge tests run, whether this Node and the jsdom it finds
// fit each other and these tests; exits 1 with the reason when they do not.

const fs = require("node:fs");
const path = require("node:path");

const parse = (v) => String(v).replace(/^v/, "").split(".").map((n) => parseInt(n, 10) || 0);
const cmp = (a, b) => {
  for (let i = 0; i < 3; i++) if ((a[i] || 0) !== (b[i] || 0)) return (a[i] || 0) - (b[i] || 0);
  return 0;
};

// The comparators npm's engines fields use: >=, >, <=, <, =, ^, ~ and bare
// versions (x for any), joined by spaces (all) and || (any).
function satisfies(version, range) {
  const v = parse(version);
  const one = (c) => {
    const m = /^(>=|<=|>|<|=|\^|~)?v?([\d.x*]+)$/.exec(c);
    if (!m) return false;
    const parts = m[2].split(".").filter((p) => p !== "x" && p !== "*");
    const want = parse(parts.join("."));
    const d = cmp(v, want);
    switch (m[1]) {
      case ">=": return d >= 0;
      case ">": return d > 0;
      case "<=": return d <= 0;
      case "<": return d < 0;
      case "^": return d >= 0 && (want[0] !== 0 ? v[0] === want[0] : v[1] === want[1]);
      case "~": return d >= 0 && v[0] === want[0] && v[1] === want[1];
      default: return parts.every((p, i) => v[i] === want[i]);
    }
  };
  return String(range).split("||").some((alt) => alt.trim().split(/\s+/).filter(Boolean).every(one));
}

function packageOf(file) {
  for (let dir = path.dirname(file); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    const p = path.join(dir, "package.json");
    if (fs.existsSync(p)) return { dir, json: JSON.parse(fs.readFileSync(p, "utf8")) };
  }
  return null;
}

function check() {
  const node = `Node ${process.version} (${process.execPath})`;
  const own = JSON.parse(fs.readFileSync(path.join(__dirname, "package.json"), "utf8")).engines.node;
  if (!satisfies(process.version, own)) return `the bridge tests need Node ${own}; this is ${node}`;
  let main;
  try {
    main = require.resolve("jsdom", { paths: [__dirname] });
  } catch {
    return `jsdom not found for ${node}: install Debian's node-jsdom (apt-get install node-jsdom)`;
  }
  const pkg = packageOf(main);
  const range = pkg && pkg.json.engines && pkg.json.engines.node;
  if (range && !satisfies(process.version, range)) {
    return `jsdom ${pkg.json.version} (${pkg.dir}) needs Node ${range}; this is ${node}. ` +
      (pkg.dir.includes("node_modules")
        ? `Remove ${path.dirname(pkg.dir)} to use Debian's node-jsdom, or use a newer Node.`
        : "Use a newer Node or another jsdom.");
  }
  return null;
}

module.exports = { satisfies };

if (require.main === module) {
  const problem = check();
  if (problem) {
    console.error(`bridge tests: ${problem}`);
    process.exit(1);
  }
}
