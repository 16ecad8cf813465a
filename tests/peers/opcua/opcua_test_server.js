// A node-opcua server for the tests of our OPC UA client: endpoints None and Basic256Sha256
// (Sign and SignAndEncrypt), anonymous log-in and the users given, on 127.0.0.1:<port>.
//   node opcua_test_server.js <port> '{"users": {"name": "password"}, "tickMs": 300}'
// Nodes of namespace 1:
//   i=1001 Boolean "Flag" (false)        s=Temperature Double (21.5)
//   g=72962B91-FA75-4AE6-8D28-B404DC7DAF63 Int32 "Counter": counts up every tickMs
//   i=1002 Float "Level" (2.25)          s=Broken Double with status BadDeviceFailure
//   i=1003 Double "Setpoint" (0)
// Namespace 2 ("urn:tarvik:test:plant2") holds i=1001 Double "Pressure" (4.75) in the same folder.
// With "listing": true, namespace 2 also holds the tag folder i=80001 "Tags" of our own servers
// below Objects with i=123 Double "Pressure" (4.5, counts up by 1 every tickMs), s=Valve.Open
// Boolean "ValveOpen" (true) and g=0E3A7C52-1D44-4B8E-9F10-22A3B4C5D6E7 Int32 "Mode" (3);
// "longName": true adds there a variable whose browse name has 3000 characters.
// Prints {"ready":true} once it listens, then {"write": "<node id>", "value": v} for every value
// a client writes; runs until it is ended.
"use strict";
const {
  OPCUAServer, DataType, MessageSecurityMode, SecurityPolicy, StatusCodes, Variant, DataValue,
} = require("node-opcua");
const path = require("path");
const os = require("os");
const fs = require("fs");

async function main() {
  const port = Number(process.argv[2]);
  const options = JSON.parse(process.argv[3] || "{}");
  const users = options.users || {};
  const pki = fs.mkdtempSync(path.join(os.tmpdir(), "opcua-pki-"));
  const { OPCUACertificateManager } = require("node-opcua");
  const serverCertificateManager = new OPCUACertificateManager({ rootFolder: pki, automaticallyAcceptUnknownCertificate: true });
  const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    serverCertificateManager,
    securityModes: [MessageSecurityMode.None, MessageSecurityMode.Sign, MessageSecurityMode.SignAndEncrypt],
    securityPolicies: [SecurityPolicy.None, SecurityPolicy.Basic256Sha256],
    allowAnonymous: true,
    userManager: { isValidUser: (name, password) => Object.prototype.hasOwnProperty.call(users, name) && users[name] === password },
  });
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  const ns = addressSpace.getOwnNamespace();
  const folder = ns.addFolder(addressSpace.rootFolder.objects, { nodeId: "i=2000", browseName: "Plant" });
  let quiet = false;  // our own changes are not printed as writes
  const add = (nodeId, browseName, dataType, value, space = ns) => {
    const v = space.addVariable({
      componentOf: folder, nodeId, browseName, dataType, minimumSamplingInterval: 50,
      value: { dataType: DataType[dataType], value },
    });
    v.on("value_changed", (dataValue) => {
      if (!quiet) console.log(JSON.stringify({ write: v.nodeId.toString(), value: dataValue.value.value }));
    });
    return v;
  };
  add("i=1001", "Flag", "Boolean", false);
  add("s=Temperature", "Temperature", "Double", 21.5);
  const counter = add("g=72962B91-FA75-4AE6-8D28-B404DC7DAF63", "Counter", "Int32", 0);
  add("i=1002", "Level", "Float", 2.25);
  const broken = add("s=Broken", "Broken", "Double", 0);
  add("i=1003", "Setpoint", "Double", 0);
  const ns2 = addressSpace.registerNamespace("urn:tarvik:test:plant2");
  add("i=1001", "Pressure", "Double", 4.75, ns2);
  let pressure = null;
  if (options.listing) {
    const tags = ns2.addFolder(addressSpace.rootFolder.objects, { nodeId: "i=80001", browseName: "Tags" });
    const add2 = (nodeId, browseName, dataType, value) => ns2.addVariable({
      componentOf: tags, nodeId, browseName, dataType, minimumSamplingInterval: 50,
      value: { dataType: DataType[dataType], value },
    });
    pressure = add2("i=123", "Pressure", "Double", 4.5);
    add2("s=Valve.Open", "ValveOpen", "Boolean", true);
    add2("g=0E3A7C52-1D44-4B8E-9F10-22A3B4C5D6E7", "Mode", "Int32", 3);
    if (options.longName) add2("s=Long", "L".repeat(3000), "Double", 1);
  }
  quiet = true;
  broken.setValueFromSource(new Variant({ dataType: DataType.Double, value: 0 }), StatusCodes.BadDeviceFailure);
  quiet = false;
  await server.start();
  console.log(JSON.stringify({ ready: true }));
  let n = 0;
  setInterval(() => {
    quiet = true;
    counter.setValueFromSource(new Variant({ dataType: DataType.Int32, value: ++n }));
    if (pressure) pressure.setValueFromSource(new Variant({ dataType: DataType.Double, value: 4.5 + n }));
    quiet = false;
  }, options.tickMs || 300);
  const stop = async () => { await server.shutdown(0); fs.rmSync(pki, { recursive: true, force: true }); process.exit(0); };
  process.on("SIGTERM", stop);
  process.on("SIGINT", stop);
}

main().catch((err) => {
  console.log(JSON.stringify({ error: String(err.message || err) }));
  process.exit(1);
});
