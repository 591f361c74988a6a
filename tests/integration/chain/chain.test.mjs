// The wallet and chain commands through the headless harness against a real local chain.
import '../../support/offline.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { ethers } from 'ethers';
import { Harness, SOURCE_DIR, tempHome } from '../../support/harness.mjs';
import { compileContracts, deployContracts, rpc, startAnvil, startRecordingRelay } from './local_chain.mjs';

const FEE = ethers.parseEther('0.01');
const PASSWORD = 'correct horse battery staple';
const word = (hex) => hex.padStart(64, '0');

// Decrypts wallet.json with Node's own crypto, independently of the back end.
function decryptWalletFile(file, password) {
  const stored = JSON.parse(readFileSync(file, 'utf8'));
  const salt = Buffer.from(stored.salt, 'base64');
  const nonce = Buffer.from(stored.nonce, 'base64');
  const sealed = Buffer.from(stored.encrypted_private_key, 'base64');
  const key = crypto.pbkdf2Sync(Buffer.from(password, 'utf8'), salt, 100000, 32, 'sha256');
  const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce);
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const plain = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString(
    'utf8',
  );
  return { stored, privateKey: plain, salt, nonce, sealed };
}

async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

test('wallet and chain commands against a local chain', async (t) => {
  const node = await startAnvil();
  t.after(() => node.stop());
  const compiled = compileContracts(SOURCE_DIR);
  const { provider, deployer, registry, reputation, staking } = await deployContracts(node.url, compiled, { fee: FEE });
  const relay = await startRecordingRelay(node.url);
  t.after(() => relay.close());
  const addresses = {
    registry: await registry.getAddress(),
    reputation: await reputation.getAddress(),
    staking: await staking.getAddress(),
  };
  const chainArgs = [
    '--chain-rpc-url',
    relay.url,
    '--chain-registry',
    addresses.registry,
    '--chain-reputation',
    addresses.reputation,
    '--chain-staking',
    addresses.staking,
  ];
  const folders = tempHome();
  let h = new Harness({ ...folders, args: chainArgs });
  t.after(() => h.close());
  const walletFile = path.join(folders.appData, 'wallet.json');
  const configFile = path.join(folders.appData, 'agent-config.json');
  const storedAgentId = () => JSON.parse(readFileSync(configFile, 'utf8')).agent_id;
  const registryInterface = new ethers.Interface(compiled.AgentRegistry.abi);
  let address;

  await t.test('register_agent without an unlocked wallet answers before any network request', async () => {
    assert.deepEqual(await h.call('check_wallet_exists'), { ok: false });
    assert.deepEqual(await h.call('get_wallet_address'), { ok: null });
    assert.deepEqual(await h.call('register_agent', { handle: 'kavrel', metadataUri: 'ipfs://meta' }), {
      err: 'Wallet not unlocked. Please load your wallet first.',
    });
    assert.equal(relay.requests.length, 0);
  });

  await t.test('generates a wallet that Node crypto decrypts and ethers derives to the same address', async () => {
    address = await h.ok('generate_wallet', { password: PASSWORD });
    assert.match(address, /^0x[0-9a-f]{40}$/);
    assert.equal(statSync(walletFile).mode & 0o777, 0o600);
    const { stored, privateKey, salt, nonce, sealed } = decryptWalletFile(walletFile, PASSWORD);
    assert.deepEqual(Object.keys(stored), ['address', 'encrypted_private_key', 'nonce', 'salt']);
    assert.equal(salt.length, 32);
    assert.equal(nonce.length, 12);
    assert.equal(sealed.length, 80);
    assert.match(privateKey, /^[0-9a-f]{64}$/);
    assert.equal(new ethers.Wallet('0x' + privateKey).address.toLowerCase(), address);
    assert.equal(stored.address, address);
    assert.ok(!readFileSync(walletFile, 'utf8').includes(privateKey));
    assert.deepEqual(await h.call('get_wallet_address'), { ok: address });
    assert.deepEqual(await h.call('check_wallet_exists'), { ok: true });
    assert.ok(!h.stderr.includes(privateKey) && !h.stderr.includes(PASSWORD));
  });

  await t.test('load_wallet unlocks with the password and refuses wrong passwords and damaged fields', async () => {
    const original = readFileSync(walletFile, 'utf8');
    // A back end that has not unlocked the wallet yet, on the same folders: one copy at a time
    // holds a data folder, so the first ends before it starts, and it stands in for the first
    // from here on.
    await h.close();
    const fresh = new Harness({ ...folders, args: chainArgs });
    h = fresh;
    try {
      assert.deepEqual(await fresh.call('load_wallet', { password: 'wrong' }), {
        err: 'Decryption failed - wrong password?',
      });
      assert.deepEqual(await fresh.call('get_wallet_address'), { ok: null });
      const stored = JSON.parse(original);
      const damaged = [
        [{ nonce: stored.nonce.slice(0, 15) }, 'Failed to decode nonce: Invalid padding'],
        [{ salt: stored.salt.slice(0, 41) }, 'Failed to decode salt: Encoded text cannot have a 6-bit remainder.'],
        [
          {
            encrypted_private_key:
              stored.encrypted_private_key.slice(0, 104) + '=' + stored.encrypted_private_key.slice(105),
          },
          'Failed to decode ciphertext: Invalid byte 61, offset 104.',
        ],
        [{ nonce: Buffer.alloc(16, 1).toString('base64') }, 'Decryption failed - wrong password?'],
      ];
      for (const [change, error] of damaged) {
        writeFileSync(walletFile, JSON.stringify({ ...stored, ...change }));
        assert.deepEqual(await fresh.call('load_wallet', { password: PASSWORD }), { err: error });
      }
      writeFileSync(walletFile, '{"address": "0x1"}');
      assert.match(
        (await fresh.call('load_wallet', { password: PASSWORD })).err,
        /^Failed to parse wallet file: missing field `encrypted_private_key`/,
      );
      writeFileSync(walletFile, original);
      assert.deepEqual(await fresh.call('load_wallet', { password: PASSWORD }), { ok: address });
      assert.deepEqual(await fresh.call('get_wallet_address'), { ok: address });
    } finally {
      writeFileSync(walletFile, original);
    }
  });

  await t.test(
    'import_wallet refuses malformed keys and keeps the earlier wallet file beside the new one',
    async () => {
      const other = new Harness(tempHome());
      try {
        const n = 'fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141';
        const cases = [
          ['0xnot-hex' + '0'.repeat(55), /^Invalid private key format: Invalid character 'n' at position 0$/],
          ['0'.repeat(63), /^Invalid private key format: Odd number of digits$/],
          ['0'.repeat(62), /^Private key must be 32 bytes$/],
          ['0'.repeat(64), /^Invalid private key: /],
          [n, /^Invalid private key: /],
        ];
        for (const [privateKey, error] of cases) {
          const answer = await other.call('import_wallet', { privateKey, password: 'p' });
          assert.match(answer.err ?? '', error, privateKey);
          assert.ok(!answer.err.includes(privateKey));
        }
        assert.deepEqual(await other.call('check_wallet_exists'), { ok: false });
        const first = ethers.Wallet.createRandom();
        const second = ethers.Wallet.createRandom();
        assert.equal(
          await other.ok('import_wallet', {
            privateKey: '0x0x' + first.privateKey.slice(2).toUpperCase(),
            password: '',
          }),
          first.address.toLowerCase(),
        );
        assert.equal(
          await other.ok('import_wallet', { privateKey: second.privateKey, password: 'p2' }),
          second.address.toLowerCase(),
        );
        const dir = path.join(other.appData);
        const backups = readdirSync(dir).filter((name) => name.startsWith('wallet.json.bak-'));
        assert.equal(backups.length, 1);
        const kept = decryptWalletFile(path.join(dir, backups[0]), '');
        assert.equal(kept.privateKey, first.privateKey.slice(2));
        assert.equal(statSync(path.join(dir, backups[0])).mode & 0o777, 0o600);
        assert.equal(decryptWalletFile(path.join(dir, 'wallet.json'), 'p2').privateKey, second.privateKey.slice(2));
      } finally {
        await other.close();
      }
    },
  );

  await t.test('registers the agent for the fee, signed by the wallet, and reads the record back', async () => {
    await (await deployer.sendTransaction({ to: address, value: ethers.parseEther('1') })).wait();
    await h.ok('save_agent_config', { name: 'Kavrel', model: 'anthropic/x', apiKey: 'sk', agentId: null });
    relay.requests.length = 0;
    const result = await h.ok('register_agent', { handle: 'kavrel', metadataUri: 'ipfs://meta' });
    assert.deepEqual(Object.keys(result), ['tx_hash', 'agent_id']);
    assert.equal(result.agent_id, 'kavrel');
    assert.match(result.tx_hash, /^0x[0-9a-f]{64}$/);

    const tx = await provider.getTransaction(result.tx_hash);
    assert.equal(tx.from.toLowerCase(), address);
    assert.equal(tx.to, addresses.registry);
    assert.equal(tx.value, FEE);
    assert.equal(tx.type, 2);
    assert.equal(tx.chainId, 84532n);
    assert.equal(tx.data, registryInterface.encodeFunctionData('register', ['kavrel', 'ipfs://meta']));
    assert.equal((await provider.getTransactionReceipt(result.tx_hash)).status, 1);
    assert.equal(storedAgentId(), 'kavrel');

    const methods = relay.requests.map((r) => r.method);
    assert.ok(methods.includes('eth_sendRawTransaction'));
    const feeCall = relay.requests.find((r) => r.method === 'eth_call');
    assert.equal(feeCall.params[0].data, '0x14c44e09');
    assert.deepEqual(relay.requests.find((r) => r.method === 'eth_getTransactionCount').params, [address, 'pending']);

    assert.deepEqual(await h.call('is_agent_registered', { agentId: 'kavrel' }), { ok: true });
    assert.deepEqual(await h.call('is_agent_registered', { agentId: 'nobody' }), { ok: false });
    const block = await provider.getBlock((await provider.getTransactionReceipt(result.tx_hash)).blockNumber);
    assert.deepEqual(await h.call('get_agent', { agentId: 'kavrel' }), {
      ok: {
        agent_id: 'kavrel',
        owner: address,
        name: 'kavrel',
        model: '',
        endpoint: 'ipfs://meta',
        registered_at: block.timestamp,
        active: true,
      },
    });
  });

  await t.test('a registration the node refuses gives the revert error and stores nothing', async () => {
    await h.ok('save_agent_config', { name: 'Kavrel', model: 'anthropic/x', apiKey: 'sk', agentId: 'before' });
    const taken = await h.call('register_agent', { handle: 'kavrel', metadataUri: 'x' });
    assert.match(taken.err ?? '', /^Failed to send register tx: .*Handle already registered/);
    assert.match(taken.err, /0x08c379a0/);
    assert.equal(storedAgentId(), 'before');
  });

  await t.test('a registration that reverts on the chain is answered with its hash and stores nothing', async () => {
    await rpc(node.url, 'evm_setAutomine', [false]);
    try {
      // Our registration waits in the pool; then someone else asks for the same handle with a
      // higher tip, so the block holds theirs first and ours reverts.
      const pendingCount = async () => Number((await rpc(node.url, 'txpool_status')).pending);
      const answer = h.call('register_agent', { handle: 'contested', metadataUri: 'ours' });
      let early;
      answer.then((a) => {
        early = a;
      });
      await until(async () => early || (await pendingCount()) === 1, 'our transaction in the pool');
      assert.equal(early, undefined);
      await registry.connect(deployer).register('contested', 'rival', {
        value: FEE,
        gasLimit: 500000n,
        maxPriorityFeePerGas: ethers.parseUnits('100', 'gwei'),
        maxFeePerGas: ethers.parseUnits('200', 'gwei'),
      });
      await until(async () => (await pendingCount()) === 2, 'the rival transaction in the pool');
      await rpc(node.url, 'evm_mine');
      const { err } = await answer;
      const match = /^Registration transaction reverted: (0x[0-9a-f]{64})$/.exec(err ?? '');
      assert.ok(match, err);
      const receipt = await provider.getTransactionReceipt(match[1]);
      assert.equal(receipt.status, 0);
      assert.equal(receipt.from.toLowerCase(), address);
      assert.equal(storedAgentId(), 'before');
      assert.equal((await h.ok('get_agent', { agentId: 'contested' })).endpoint, 'rival');
    } finally {
      await rpc(node.url, 'evm_setAutomine', [true]);
    }
  });

  await t.test('a registration the node drops before mining answers that no receipt came', async () => {
    await rpc(node.url, 'evm_setAutomine', [false]);
    try {
      const answer = h.call('register_agent', { handle: 'dropped', metadataUri: 'x' });
      let hash;
      await until(async () => {
        const pool = await rpc(node.url, 'txpool_content');
        const ours = Object.entries(pool.pending).find(([from]) => from.toLowerCase() === address);
        hash = ours && Object.values(ours[1])[0].hash;
        return hash;
      }, 'our transaction in the pool');
      await rpc(node.url, 'anvil_dropTransaction', [hash]);
      assert.deepEqual(await answer, { err: 'No receipt returned' });
      assert.equal(storedAgentId(), 'before');
    } finally {
      await rpc(node.url, 'evm_setAutomine', [true]);
    }
  });

  await t.test('reads reputation and stakes, with every digit of large amounts', async () => {
    await (await reputation.connect(deployer).setReputation('kavrel', 87, 10, 9, 1)).wait();
    assert.deepEqual(await h.call('get_reputation', { agentId: 'kavrel' }), {
      ok: { agent_id: 'kavrel', score: 87, total_attestations: 10, passed_attestations: 9, failed_attestations: 1 },
    });
    const big = 2n ** 64n + 5n;
    const otherStaker = ethers.Wallet.createRandom().address;
    await (await staking.connect(deployer).setStake('kavrel', address, 10n ** 18n)).wait();
    await (await staking.connect(deployer).setStake('kavrel', otherStaker, big)).wait();
    assert.deepEqual(await h.call('get_stake', { agentId: 'kavrel', staker: '0x' + address.slice(2).toUpperCase() }), {
      ok: '1000000000000000000',
    });
    assert.deepEqual(await h.call('get_stake', { agentId: 'kavrel', staker: otherStaker.slice(2) }), {
      ok: big.toString(),
    });
    assert.deepEqual(await h.call('get_stake', { agentId: 'nobody', staker: address }), { ok: '0' });
    assert.deepEqual(await h.call('get_total_stake', { agentId: 'kavrel' }), { ok: (big + 10n ** 18n).toString() });
    assert.deepEqual(await h.call('get_stake', { agentId: 'kavrel', staker: 'abc' }), {
      err: 'Invalid staker address: Invalid input length',
    });
    assert.deepEqual(await h.call('get_stake', { agentId: 'kavrel', staker: '0xg' + '0'.repeat(39) }), {
      err: "Invalid staker address: Invalid character 'g' at position 0",
    });
  });

  await t.test('encodes the reference call examples byte for byte', async () => {
    relay.requests.length = 0;
    await h.ok('get_total_stake', { agentId: 'abc' });
    const call = relay.requests.find((r) => r.method === 'eth_call');
    const expected = '0x901dec01' + word('20') + word('3') + '616263'.padEnd(64, '0');
    assert.equal(call.params[0].data, expected);
    assert.equal(call.params[0].to.toLowerCase(), addresses.staking.toLowerCase());
    assert.equal(call.params[1], 'latest');
    assert.equal(new ethers.Interface(compiled.StakingV2.abi).encodeFunctionData('getTotalStake', ['abc']), expected);
    assert.equal(
      registryInterface.encodeFunctionData('register', ['a', '']),
      '0x3ffbd47f' + word('40') + word('80') + word('1') + '61'.padEnd(64, '0') + word('0'),
    );
  });

  await t.test('a chain value beyond 64 bits fails the reading and the back end keeps answering', async () => {
    await (await registry.connect(deployer).setAgent('kavrel', 'm', 2n ** 64n)).wait();
    const answer = await h.call('get_agent', { agentId: 'kavrel' });
    assert.match(answer.err ?? '', /registeredAt does not fit in 64 bits: 18446744073709551616$/);
    await (await reputation.connect(deployer).setReputation('big', 1, 2n ** 70n, 0, 0)).wait();
    assert.match(
      (await h.call('get_reputation', { agentId: 'big' })).err ?? '',
      /totalAttestations does not fit in 64 bits/,
    );
    assert.deepEqual(await h.call('get_wallet_address'), { ok: address });
  });

  await t.test('the shell refuses a numeric agent id before any network request', async () => {
    relay.requests.length = 0;
    assert.deepEqual(await h.call('get_agent', { agentId: 5 }), {
      err: 'invalid args `agentId` for command `get_agent`: invalid type: integer `5`, expected a string',
    });
    assert.match((await h.call('get_stake', { agentId: 'a' })).err, /missing required key staker$/);
    assert.equal(relay.requests.length, 0);
  });

  await t.test('a call to an address without a contract is a call failure', async () => {
    const empty = new Harness({
      ...tempHome(),
      args: ['--chain-rpc-url', node.url, '--chain-staking', '0x' + '00'.repeat(18) + 'dead'],
    });
    try {
      assert.match(
        (await empty.call('get_total_stake', { agentId: 'a' })).err ?? '',
        /^Failed to get total stake: .*does not decode/,
      );
    } finally {
      await empty.close();
    }
  });
});
