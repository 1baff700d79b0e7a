// tedious 18 calling vornserver through RPC: execSql (sp_executesql) with
// typed parameters of many types and NULLs, output parameters of execSql, and
// callProcedure with output parameters and the return status, and table-valued
// parameters of both.
// usage: node rpc_tedious.js PORT USER PASSWORD TDS(7_1|7_4) NEW_DATES(0|1)
const { Connection, Request, TYPES } = require('tedious');

const [port, user, password, tdsVersion, newDates] = process.argv.slice(2);
const failures = [];
const suffix = process.pid;
const table = `rpc_td_${suffix}`;
const proc = `rpc_td_proc_${suffix}`;

function connect() {
  return new Promise((resolve, reject) => {
    const options = { port: Number(port), tdsVersion, encrypt: false, connectTimeout: 15000, requestTimeout: 30000,
      rowCollectionOnRequestCompletion: true, useUTC: true };
    const c = new Connection({ server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: user, password } }, options });
    c.on('connect', (err) => (err ? reject(err) : resolve(c)));
    c.connect();
  });
}
function expect(name, got, want) {
  const a = JSON.stringify(got), b = JSON.stringify(want);
  if (a !== b) failures.push(`${name}: got ${a}, want ${b}`);
}
// Runs a request; resolves with its error, rows, output parameters and return status.
function run(c, method, sqlOrProc, params, outputs) {
  return new Promise((resolve) => {
    const out = {};
    let status;
    const req = new Request(sqlOrProc, (err, rowCount, rows) => resolve({ err, rowCount, rows, out, status }));
    for (const [name, type, value, options] of params) req.addParameter(name, type, value, options);
    for (const [name, type, options] of outputs || []) req.addOutputParameter(name, type, null, options);
    req.on('returnValue', (name, value) => { out[name] = value; });
    req.on('doneProc', (rc, more, returnStatus) => { if (status === undefined) status = returnStatus; });
    c[method](req);
  });
}
const value = (row, i) => row[i].value;

(async () => {
  const c = await connect();
  let r = await run(c, 'execSqlBatch', `CREATE TABLE ${table} (id int PRIMARY KEY, b bigint, d decimal(12,3),
    s nvarchar(20), v varbinary(10), t datetime2(3), f bit, g uniqueidentifier)`, []);
  expect('create', r.err && r.err.message, undefined);
  const when = new Date(Date.UTC(2001, 1, 3, 4, 5, 6, 789));
  const dateType = newDates === '1' ? TYPES.DateTime2 : TYPES.DateTime;
  const params = [
    ['id', TYPES.Int, 1], ['b', TYPES.BigInt, '9007199254740993'],
    ['d', TYPES.Decimal, -123456789.125, { precision: 12, scale: 3 }], ['s', TYPES.NVarChar, 'h\u00e9llo \u65e5\u672c'],
    ['v', TYPES.VarBinary, Buffer.from([0, 255, 16])], ['t', dateType, when, { scale: 3 }], ['f', TYPES.Bit, true],
    ['g', TYPES.UniqueIdentifier, '00112233-4455-6677-8899-AABBCCDDEEFF'],
  ];
  r = await run(c, 'execSql', `INSERT INTO ${table} VALUES (@id, @b, @d, @s, @v, @t, @f, @g)`, params);
  expect('insert', r.err && r.err.message, undefined);
  expect('insert rowCount', r.rowCount, 1);
  r = await run(c, 'execSql', `INSERT INTO ${table} (id, b, d, s, v, t, f, g) VALUES (@id, @b, @d, @s, @v, @t, @f, @g)`,
    params.map(([n, t, , o]) => [n, t, n === 'id' ? 2 : null, o]));
  expect('insert nulls', r.err && r.err.message, undefined);

  r = await run(c, 'execSql', `SELECT id, b, d, s, v, t, f, g FROM ${table} WHERE id = @id`, [['id', TYPES.Int, 1]]);
  expect('select', r.err && r.err.message, undefined);
  const row = r.rows[0];
  expect('b', String(value(row, 1)), '9007199254740993');
  expect('d', value(row, 2), -123456789.125);
  expect('s', value(row, 3), 'h\u00e9llo \u65e5\u672c');
  expect('v', Buffer.from(value(row, 4)).toString('hex'), '00ff10');
  expect('t', newDates === '1' ? value(row, 5).toISOString() : String(value(row, 5)).slice(0, 19),
    newDates === '1' ? '2001-02-03T04:05:06.789Z' : '2001-02-03 04:05:06');
  expect('f', value(row, 6), true);
  expect('g', String(value(row, 7)).toUpperCase(), '00112233-4455-6677-8899-AABBCCDDEEFF');
  r = await run(c, 'execSql', `SELECT s, v, f FROM ${table} WHERE id = @id`, [['id', TYPES.Int, 2]]);
  expect('nulls', r.rows[0].map((col) => col.value), [null, null, null]);

  // Output parameters of execSql.
  r = await run(c, 'execSql', 'SET @sum = @a + @b; SET @txt = CAST(@a AS nvarchar(10)) + N\'-\' + CAST(@b AS nvarchar(10))',
    [['a', TYPES.Int, 40], ['b', TYPES.Int, 2]], [['sum', TYPES.Int], ['txt', TYPES.NVarChar, { length: 20 }]]);
  expect('execSql output error', r.err && r.err.message, undefined);
  expect('execSql outputs', r.out, { sum: 42, txt: '40-2' });

  // callProcedure: output parameters and the return status.
  r = await run(c, 'execSqlBatch', `CREATE PROCEDURE ${proc} @a int, @name nvarchar(20), @twice int OUTPUT,
    @greeting nvarchar(40) OUTPUT, @big bigint = NULL OUTPUT AS BEGIN SELECT @a AS a; SET @twice = @a * 2;
    SET @greeting = N'hi ' + @name; SET @big = COALESCE(@big, 0) + 1; RETURN @a + 100 END`, []);
  expect('create procedure', r.err && r.err.message, undefined);
  r = await run(c, 'callProcedure', proc, [['a', TYPES.Int, 21], ['name', TYPES.NVarChar, 'ann']],
    [['twice', TYPES.Int], ['greeting', TYPES.NVarChar, { length: 40 }], ['big', TYPES.BigInt]]);
  expect('callProcedure error', r.err && r.err.message, undefined);
  expect('callProcedure rows', r.rows.map((x) => x[0].value), [21]);
  expect('callProcedure outputs', { twice: r.out.twice, greeting: r.out.greeting, big: String(r.out.big) },
    { twice: 42, greeting: 'hi ann', big: '1' });
  expect('return status', r.status, 121);
  r = await run(c, 'callProcedure', proc, [['a', TYPES.Int, 1]], []);
  expect('missing parameter', r.err && r.err.number, 201);
  r = await run(c, 'callProcedure', `no_such_proc_${suffix}`, [], []);
  expect('unknown procedure', r.err && r.err.number, 2812);

  // Table-valued parameters (TDS 7.3 and later): callProcedure and execSql, and a row the type refuses.
  if (tdsVersion === '7_4') {
    const type = `rpc_td_type_${suffix}`, tvpProc = `rpc_td_tvp_${suffix}`;
    r = await run(c, 'execSqlBatch', `CREATE TYPE dbo.${type} AS TABLE (id int NOT NULL, name nvarchar(20),
      amount decimal(9,2))`, []);
    expect('create type', r.err && r.err.message, undefined);
    r = await run(c, 'execSqlBatch', `CREATE PROCEDURE ${tvpProc} @rows dbo.${type} READONLY, @min int AS
      SELECT id, name, amount FROM @rows WHERE id >= @min ORDER BY id`, []);
    expect('create tvp procedure', r.err && r.err.message, undefined);
    const tvp = { name: type, schema: 'dbo',
      columns: [{ name: 'id', type: TYPES.Int }, { name: 'name', type: TYPES.NVarChar, length: 20 },
        { name: 'amount', type: TYPES.Decimal, precision: 9, scale: 2 }],
      rows: [[1, 'one', 1.5], [2, null, -2.25], [3, 'caf\u00e9', 0]] };
    r = await run(c, 'callProcedure', tvpProc, [['rows', TYPES.TVP, tvp], ['min', TYPES.Int, 2]]);
    expect('tvp callProcedure error', r.err && r.err.message, undefined);
    expect('tvp callProcedure rows', r.rows && r.rows.map((x) => x.map((col) => col.value)),
      [[2, null, -2.25], [3, 'caf\u00e9', 0]]);
    r = await run(c, 'execSql', 'SELECT count(*), max(name) FROM @rows', [['rows', TYPES.TVP, tvp]]);
    expect('tvp execSql error', r.err && r.err.message, undefined);
    expect('tvp execSql rows', r.rows && r.rows.map((x) => x.map((col) => col.value)), [[3, 'one']]);
    r = await run(c, 'callProcedure', tvpProc, [['rows', TYPES.TVP, { ...tvp, rows: [[null, 'x', 1]] }],
      ['min', TYPES.Int, 0]]);
    expect('tvp NULL for a NOT NULL column', r.err && r.err.number, 515);
    r = await run(c, 'execSqlBatch', `DROP PROCEDURE ${tvpProc}; DROP TYPE dbo.${type}`, []);
    expect('drop tvp objects', r.err && r.err.message, undefined);
  }

  r = await run(c, 'execSqlBatch', `DROP PROCEDURE ${proc}; DROP TABLE ${table}`, []);
  expect('drop', r.err && r.err.message, undefined);
  c.close();
  if (failures.length) {
    console.log(failures.join('\n'));
    process.exit(1);
  }
  console.log('ok');
})().catch((e) => {
  console.log('failed: ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});
