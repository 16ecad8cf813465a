// A node-opcua client for the tests: connects to the endpoint on a None channel, does what the
// JSON job asks and prints one JSON line with what it saw.
//   node opcua_client.js <endpoint> '<job>'
// job: { endpoints: bool, user: "", password: "", browse: ["ns=0;i=85", ...],
//        read: ["ns=1;i=1", ...], readRepeat: n (reads `read` n times and reports the rate),
//        attributes: ["ns=1;i=2", ...] (every attribute of these nodes),
//        hold: bool (after the session is made, prints {"ready":true} and waits for the server
//        to close the connection, then prints {"closed":true}),
//        write: [{ node, type: "Double"|"Boolean"|..., value }] (the status of each write),
//        subscribe: { nodes: [...], interval: ms, changes: n, timeoutMs } (after the first
//        values came, prints {"subscribed":true}, then collects n further changes or waits
//        timeoutMs, and reports each change with its status and both time stamps; with
//        measureMs it counts the changes of that window instead and reports changesPerSecond;
//        queueSize: the items' queue, 10 unless given) }
"use strict";
const {
  OPCUAClient, MessageSecurityMode, SecurityPolicy, AttributeIds, UserTokenType, DataType,
  ClientSubscription, ClientMonitoredItemGroup, TimestampsToReturn,
} = require("node-opcua");

async function subscribe(session, job) {
  const subscription = ClientSubscription.create(session, {
    requestedPublishingInterval: job.interval || 100, requestedLifetimeCount: 60,
    requestedMaxKeepAliveCount: 10, maxNotificationsPerPublish: 0, publishingEnabled: true, priority: 1,
  });
  await new Promise((resolve) => subscription.on("started", resolve));
  const items = job.nodes.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
  const group = ClientMonitoredItemGroup.create(subscription, items,
    { samplingInterval: 0, queueSize: job.queueSize || 10, discardOldest: true }, TimestampsToReturn.Both);
  const changes = [];
  let initial = 0;
  let done;
  const finished = new Promise((resolve) => { done = resolve; });
  let ready = false;
  let counted = 0;
  group.on("changed", (item, value) => {
    if (ready && job.measureMs) {
      ++counted;
      return;
    }
    if (!ready) {
      if (++initial === items.length) {
        ready = true;
        console.log(JSON.stringify({ subscribed: true }));
      }
      return;
    }
    changes.push({
      node: item.itemToMonitor.nodeId.toString(), value: value.value.value, status: value.statusCode.value,
      source: value.sourceTimestamp ? value.sourceTimestamp.getTime() : null,
      server: value.serverTimestamp ? value.serverTimestamp.getTime() : null, at: Date.now(),
    });
    if (changes.length >= (job.changes || 1)) done();
  });
  if (job.measureMs) {
    await new Promise((resolve) => { const t = setInterval(() => { if (ready) { clearInterval(t); resolve(); } }, 5); });
    const started = process.hrtime.bigint();
    counted = 0;
    await new Promise((resolve) => setTimeout(resolve, job.measureMs));
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const rate = counted / seconds;
    await subscription.terminate();
    return { changesPerSecond: rate };
  }
  await Promise.race([finished, new Promise((resolve) => setTimeout(resolve, job.timeoutMs || 10000))]);
  const revised = subscription.publishingInterval;
  await subscription.terminate();
  return { changes, interval: revised, initial };
}

async function main() {
  const endpoint = process.argv[2];
  const job = JSON.parse(process.argv[3] || "{}");
  const out = {};
  const client = OPCUAClient.create({
    applicationName: "tarvik-test-client",
    securityMode: MessageSecurityMode.None,
    securityPolicy: SecurityPolicy.None,
    endpointMustExist: false,
    keepSessionAlive: false,
    requestedSessionTimeout: 60000,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
  });
  await client.connect(endpoint);
  if (job.endpoints) {
    const endpoints = await client.getEndpoints();
    out.endpoints = endpoints.map((e) => ({
      url: e.endpointUrl,
      mode: e.securityMode,
      policy: e.securityPolicyUri,
      certificate: e.serverCertificate ? e.serverCertificate.length : 0,
      tokens: e.userIdentityTokens.map((t) => ({ id: t.policyId, type: t.tokenType, policy: t.securityPolicyUri })),
    }));
    const servers = await client.findServers();
    out.servers = servers.map((s) => s.applicationUri);
  }
  const identity = job.user !== undefined
    ? { type: UserTokenType.UserName, userName: job.user, password: job.password }
    : { type: UserTokenType.Anonymous };
  let session;
  try {
    session = await client.createSession(identity);
  } catch (err) {
    out.sessionError = String(err.message || err);
    await client.disconnect();
    console.log(JSON.stringify(out));
    return;
  }
  out.session = true;
  if (job.browse) {
    out.browse = {};
    for (const nodeId of job.browse) {
      const result = await session.browse({
        nodeId, browseDirection: 0, referenceTypeId: "HierarchicalReferences", includeSubtypes: true, resultMask: 63,
      });
      let references = result.references || [];
      let cp = result.continuationPoint;
      while (cp && cp.length) {
        const next = await session.browseNext(cp, false);
        references = references.concat(next.references || []);
        cp = next.continuationPoint;
      }
      out.browse[nodeId] = {
        status: result.statusCode.value,
        refs: references.map((r) => ({ id: r.nodeId.toString(), name: r.browseName.name, cls: r.nodeClass })),
      };
    }
  }
  if (job.attributes) {
    out.attributes = await session.readAllAttributes(job.attributes);
  }
  if (job.read) {
    const nodes = job.read.map((nodeId) => ({ nodeId, attributeId: AttributeIds.Value }));
    const repeat = job.readRepeat || 1;
    const started = process.hrtime.bigint();
    let values;
    for (let i = 0; i < repeat; i++) values = await session.read(nodes, 0);
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    if (job.readRepeat) out.readsPerSecond = repeat / seconds;
    out.read = values.slice(0, 20).map((v) => ({
      type: v.value.dataType,
      value: v.value.value,
      status: v.statusCode.value,
      source: v.sourceTimestamp ? v.sourceTimestamp.getTime() : null,
      server: v.serverTimestamp ? v.serverTimestamp.getTime() : null,
    }));
    out.readCount = values.length;
  }
  if (job.write) {
    out.write = [];
    for (const w of job.write) {
      const status = await session.write({
        nodeId: w.node, attributeId: AttributeIds.Value,
        value: { value: { dataType: DataType[w.type], value: w.value } },
      });
      out.write.push(status.value);
    }
  }
  if (job.subscribe) out.subscribe = await subscribe(session, job.subscribe);
  if (job.hold) {
    const closed = new Promise((resolve) => {
      client.on("connection_lost", resolve);
      client.on("close", resolve);
      client.on("backoff", resolve);
    });
    console.log(JSON.stringify({ ready: true }));
    await closed;
    console.log(JSON.stringify({ closed: true }));
    process.exit(0);
  }
  await session.close();
  await client.disconnect();
  console.log(JSON.stringify(out));
}

main().catch((err) => {
  console.log(JSON.stringify({ error: String(err.message || err), stack: String(err.stack) }));
  process.exit(1);
});
