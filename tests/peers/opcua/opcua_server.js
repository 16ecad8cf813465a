// A node-opcua server with the nodes of the OPC UA read bench: folder ns=1;i=80000 with Double
// variables ns=1;i=1 .. ns=1;i=<count>, on 127.0.0.1:<port>, SecurityPolicy None, anonymous.
//   node opcua_server.js <port> <count> [feed]
// Prints {"ready":true} once it listens; runs until it is ended. With "feed" it gives every
// variable a new value in rounds, as fast as it can, from then on.
"use strict";
const { OPCUAServer, DataType, MessageSecurityMode, SecurityPolicy } = require("node-opcua");

async function main() {
  const port = Number(process.argv[2]);
  const count = Number(process.argv[3] || 1000);
  const server = new OPCUAServer({
    port,
    hostname: "127.0.0.1",
    securityModes: [MessageSecurityMode.None],
    securityPolicies: [SecurityPolicy.None],
    allowAnonymous: true,
  });
  await server.initialize();
  const addressSpace = server.engine.addressSpace;
  const ns = addressSpace.getOwnNamespace();
  const folder = ns.addFolder(addressSpace.rootFolder.objects, { nodeId: "i=80000", browseName: "All" });
  const variables = [];
  for (let i = 1; i <= count; i++) {
    variables[i] = ns.addVariable({
      componentOf: folder,
      nodeId: `i=${i}`,
      browseName: `T${i}`,
      dataType: "Double",
      value: { dataType: DataType.Double, value: i + 0.5 },
    });
  }
  await server.start();
  console.log(JSON.stringify({ ready: true }));
  if (process.argv[4] === "feed") {
    let round = 0;
    const feed = () => {
      ++round;
      for (let i = 1; i <= count; i++) variables[i].setValueFromSource({ dataType: DataType.Double, value: round + i });
      setImmediate(feed);
    };
    setImmediate(feed);
  }
}

main().catch((err) => {
  console.log(JSON.stringify({ error: String(err.message || err) }));
  process.exit(1);
});
