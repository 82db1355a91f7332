// Runs one DOSBox-X session headless, from the npm package emulators (its WebAssembly build):
//   node run.js MODULES SESSION SECONDS
// MODULES is the node_modules folder that holds emulators. SESSION/C is mounted as drive C:
// and C:\RUN.BAT is called. Once it has returned, everything on C: is copied back into
// SESSION/BACK, folders and all, and the console text the session wrote to standard output
// goes to SESSION/STDOUT.TXT, in the order written. DOSBox-X hands that text over a line at a
// time, as text: bytes above 127 do not come through.
// With SESSION/KEYS.TXT, keys are typed as the session goes, one step a line: "wait TEXT"
// waits until the console text so far holds TEXT; "press A+B" holds the key A down while B is
// pressed (GLFW key codes: Enter 257, left Ctrl 341, 'C' 67); "press B" presses B alone.
// Exit status: 0 when the session ran to its end, 3 when it died (the emulator aborted, or
// it did not end within SECONDS), 2 on a wrong call. One session per process: a second one
// in the same process crashes soon.
"use strict";
const fs = require("fs");
const path = require("path");

const kDone = "QXDONE.TXT";  // written by the autoexec after RUN.BAT has returned

function die(why) {
    process.stderr.write("DOSBox-X session died: " + why + "\n");
    process.exit(3);
}

// Every file under dir, as the entries a session starts with, by their path on C:.
function filesUnder(dir, prefix, out) {
    for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
        const name = prefix ? prefix + "/" + entry.name : entry.name;
        const full = path.join(dir, entry.name);
        if (entry.isDirectory()) {
            filesUnder(full, name, out);
        } else {
            out.push({path: name, contents: new Uint8Array(fs.readFileSync(full))});
        }
    }
    return out;
}

// Copies the session's tree (fsTree's nodes) into dir, reading each file back.
async function copyBack(ci, nodes, prefix, dir) {
    fs.mkdirSync(dir, {recursive: true});
    for (const node of nodes) {
        const name = prefix ? prefix + "/" + node.name : node.name;
        if (!prefix && (node.name === ".jsdos" || node.name === kDone)) continue;
        if (node.nodes) {
            await copyBack(ci, node.nodes, name, path.join(dir, node.name));
        } else {
            fs.writeFileSync(path.join(dir, node.name), await ci.fsReadFile(name));
        }
    }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function typeKeys(ci, steps, lines) {
    for (const step of steps) {
        const [verb, ...rest] = step.split(" ");
        const arg = rest.join(" ");
        if (verb === "wait") {
            while (!lines.join("").includes(arg)) await sleep(20);
        } else if (verb === "press") {
            const codes = arg.split("+").map(Number);
            const held = codes.slice(0, -1);
            for (const code of held) ci.sendKeyEvent(code, true);
            if (held.length) await sleep(50);
            ci.simulateKeyPress(codes[codes.length - 1]);
            if (held.length) await sleep(50);
            for (const code of held) ci.sendKeyEvent(code, false);
        }
    }
}

async function main() {
    const [modules, session, seconds] = process.argv.slice(2);
    if (!modules || !session || !(Number(seconds) > 0)) {
        process.stderr.write("usage: node run.js MODULES SESSION SECONDS\n");
        process.exit(2);
    }
    const deadline = setTimeout(() => die("no end within " + seconds + " s"), seconds * 1000);
    process.on("uncaughtException", (e) => die(String(e)));
    process.on("unhandledRejection", (e) => die(String(e)));

    require(path.join(modules, "emulators"));
    const emulators = globalThis.emulators;
    emulators.pathPrefix = path.join(modules, "emulators", "dist") + "/";
    const conf = "[sdl]\nautolock=false\n[cpu]\ncycles=max\n[dosbox]\nmemsize=16\n" +
                 "[autoexec]\nmount c .\nc:\ncall RUN.BAT\necho done>" + kDone + "\n";
    const files = filesUnder(path.join(session, "C"), "", []);
    const ci = await emulators.dosboxXDirect([{dosboxConf: conf, jsdosConf: {version: "8"}},
                                              ...files]);
    const lines = [];
    ci.events().onStdout((text) => lines.push(text));
    ci.events().onMessage((type, ...args) => {
        const text = args.join(" ");
        if (type === "error" || /abort|RuntimeError|panic/i.test(text)) die(type + ": " + text);
    });
    ci.events().onExit(() => die("the emulator exited"));
    const keys = path.join(session, "KEYS.TXT");
    if (fs.existsSync(keys)) typeKeys(ci, fs.readFileSync(keys, "latin1").split("\n"), lines);
    for (;;) {
        await sleep(50);
        const tree = await ci.fsTree();
        if ((tree.nodes || []).some((node) => node.name === kDone)) {
            clearTimeout(deadline);
            await copyBack(ci, tree.nodes, "", path.join(session, "BACK"));
            fs.writeFileSync(path.join(session, "STDOUT.TXT"), lines.join(""));
            process.exit(0);
        }
    }
}

main();
