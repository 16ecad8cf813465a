// A node-opcua server for the tests of our OPC UA client: endpoints None and Basic256Sha256
// (Sign and SignAndEncrypt), anonymous log-in and the users given, on 127.0.0.1:<port>.
//   node opcua_test_server.js <port> '{"users": {"name": "password"}, "tickMs": 300}'
// Nodes of namespace 1:
//   i=1001 Boolean "Flag" (false)        s=Temperature Double (21.5)
//   g=72962B91-FA75-4AE6-8D28-B404DC7DAF63 Int32 "Counter": counts up every tickMs
//   i=1002 Float "Level" (2.25)          s=Broken Double with status BadDeviceFailure
//   i=1003 Double "Setpoint" (0)
// Node of namespace 2 ("urn:tarvik:test:plant2"), in the same folder:
//   i=1001 Double "Pressure" (4.75)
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
  add("i=1001", "Pressure", "Double", 4.75, addressSpace.registerNamespace("urn:tarvik:test:plant2"));
  quiet = true;
  broken.setValueFromSource(new Variant({ dataType: DataType.Double, value: 0 }), StatusCodes.BadDeviceFailure);
  quiet = false;
  await server.start();
  console.log(JSON.stringify({ ready: true }));
  let n = 0;
  setInterval(() => {
    quiet = true;
    counter.setValueFromSource(new Variant({ dataType: DataType.Int32, value: ++n }));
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
